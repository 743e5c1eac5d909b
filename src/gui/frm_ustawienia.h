#pragma once

#include <QDialog>

namespace skyloupe {

// TFUstawienia, the image settings window; created once at start, shown and hidden afterwards.
class TFUstawienia final : public QDialog {
    Q_OBJECT
public:
    explicit TFUstawienia(QWidget* parent = nullptr);
};

} // namespace skyloupe
