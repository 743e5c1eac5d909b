#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace skyloupe {

class TVideoCap;

// The capture source window: one line per installed driver; the chosen one becomes the capture
// control's driver and is stored as "Driver".
class TFSource final : public QDialog {
    Q_OBJECT
public:
    explicit TFSource(QWidget* parent = nullptr);

    // The capture control the choice applies to.
    void setCapture(TVideoCap* capture) { m_capture = capture; }

    QComboBox* CSelect;
    QPushButton* bSelect;
    QPushButton* bCancel;

    void bSelectClick();

private:
    TVideoCap* m_capture = nullptr;
};

} // namespace skyloupe
