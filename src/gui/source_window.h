#pragma once

#include <QDialog>

#include <functional>

class QComboBox;
class QPushButton;

namespace skyloupe {

class CaptureDeviceList;
class CameraView;

// The driver a new user starts with, where none is chosen yet: the first camera of this machine,
// else the built-in test pattern (always there, as driver 0).
int firstChoiceDriverIndex(const CaptureDeviceList& list);

// The capture source window: one line per driver of the program's device list; the chosen one
// becomes the capture control's driver and is stored as "Driver". The lines are the list's as the
// window shows, and follow cameras plugged in or out while it is open, the chosen line staying on
// its device. Network cameras are added (NetworkCameraWindow) and removed here too.
class SourceWindow final : public QDialog {
    Q_OBJECT
public:
    explicit SourceWindow(QWidget* parent = nullptr);

    // The capture control the choice applies to; its driver's line is chosen when the window shows.
    void setCapture(CameraView* capture) { m_capture = capture; }

    QComboBox* cameraChoice;
    QPushButton* chooseButton;
    QPushButton* cancelButton;
    QPushButton* addNetworkCameraButton;
    QPushButton* removeButton; // for a network camera's line

    void chooseCamera();
    void openNetworkCameraWindow();
    void removeChosenCamera();
    // Tests answer the questions instead of a modal box.
    void setQuestionAnswer(std::function<bool(const QString&)> answer) { m_answer = std::move(answer); }

protected:
    void showEvent(QShowEvent* event) override;

signals:
    // A network camera has been removed (on a thread of its own) and the list follows.
    void cameraRemoved();

private:
    // Lists the drivers and chooses the line of the device `stableId`; where that is none or gone,
    // the line of firstChoiceDriverIndex, so that Enter always opens something.
    void listDrivers(const QString& stableId);

    bool ask(const QString& question);
    void showRemovable();

    CameraView* m_capture = nullptr;
    std::function<bool(const QString&)> m_answer;
};

} // namespace skyloupe
