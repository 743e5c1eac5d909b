#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace skyloupe {

class TVideoCap;

// The capture source window: one line per driver of the program's device list; the chosen one
// becomes the capture control's driver and is stored as "Driver". The lines are the list's as the
// window shows, and follow cameras plugged in or out while it is open, the chosen line staying on
// its device.
class TFSource final : public QDialog {
    Q_OBJECT
public:
    explicit TFSource(QWidget* parent = nullptr);

    // The capture control the choice applies to; its driver's line is chosen when the window shows.
    void setCapture(TVideoCap* capture) { m_capture = capture; }

    QComboBox* CSelect;
    QPushButton* bSelect;
    QPushButton* bCancel;

    void bSelectClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Lists the drivers and chooses the line of the device `stableId` (none when it is not there).
    void listDrivers(const QString& stableId);

    TVideoCap* m_capture = nullptr;
};

} // namespace skyloupe
