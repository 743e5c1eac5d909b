#pragma once

#include <QDialog>

namespace skyloupe {

// TFUstawieniaP, the program settings window; created once at start, shown and hidden afterwards.
class TFUstawieniaP final : public QDialog {
    Q_OBJECT
public:
    explicit TFUstawieniaP(QWidget* parent = nullptr);
};

} // namespace skyloupe
