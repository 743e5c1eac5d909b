#pragma once

#include <QDialog>

namespace skyloupe {

// TUstawieniaFTP, the FTP settings and transfer log window; created once at start, shown and hidden afterwards.
class TUstawieniaFTP final : public QDialog {
    Q_OBJECT
public:
    explicit TUstawieniaFTP(QWidget* parent = nullptr);
};

} // namespace skyloupe
