#pragma once

#include <QDialog>

namespace skyloupe {

// TFAbout, the about window; created once at start, shown and hidden afterwards.
class TFAbout final : public QDialog {
    Q_OBJECT
public:
    explicit TFAbout(QWidget* parent = nullptr);
};

} // namespace skyloupe
