#pragma once

#include <QDialog>

namespace skyloupe {

// TFSource, the capture source window; created once at start, shown and hidden afterwards.
class TFSource final : public QDialog {
    Q_OBJECT
public:
    explicit TFSource(QWidget* parent = nullptr);
};

} // namespace skyloupe
