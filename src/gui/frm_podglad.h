#pragma once

#include <QDialog>

namespace skyloupe {

// TFPodglad, the image preview window; created once at start, shown and hidden afterwards.
class TFPodglad final : public QDialog {
    Q_OBJECT
public:
    explicit TFPodglad(QWidget* parent = nullptr);
};

} // namespace skyloupe
