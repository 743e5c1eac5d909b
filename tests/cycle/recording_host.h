#pragma once

#include "capture/capture_backend.h"
#include "cycle/upload_cycle.h"

#include <QStringList>

namespace skyloupe::test {

// A host without windows that records what the cycle asks of it. Frames come from `grab` when it is
// set (the test pattern's session, or a grab of the test's own), else no frame can be saved.
class RecordingHost final : public CycleHost {
public:
    void appendLogLine(const QString& line) override { log << line; }
    void showStatus(const QString& text) override { status = text; }
    void uploadTimerOn() override { isTimerOn = true; }
    void uploadTimerOff() override { isTimerOn = false; }
    void setStatusVisible(bool visible) override { isStatusVisible = visible; }
    void setSwitchCaption(const QString& text) override { caption = text; }
    Result<FrameGrab> cycleFrameGrab() override {
        ++grabs;
        if (!grab) {
            return Failure{QStringLiteral("no camera")};
        }
        return grab;
    }
    void frameNotSaved(const QString& reason) override {
        ++framesNotSaved;
        notSavedReasons << reason;
    }
    void showError(const QString& message) override { errors << message; }
    void showLastUploadFailed(bool failed) override { lastUploadFailed = failed; }
    void showCameraFailed(bool failed, const QDateTime& lastFrame) override {
        cameraFailed = failed;
        cameraLastFrame = lastFrame;
    }
    void cycleReported(const CycleStatus& reported, bool failed) override {
        statuses.push_back(reported);
        failedCycles += failed ? 1 : 0;
    }

    void useCamera(const CaptureFormat& format) {
        grab = frameGrabFrom(std::make_shared<CaptureSession>(testPatternDriver(), format),
                             QStringLiteral("the test pattern"));
    }

    FrameGrab grab;
    QStringList notSavedReasons;
    QStringList log;
    QStringList errors;
    QString status;
    QString caption;
    bool isTimerOn = false;
    bool lastUploadFailed = false;
    bool cameraFailed = false;
    QDateTime cameraLastFrame;
    bool isStatusVisible = false;
    int grabs = 0;
    int framesNotSaved = 0;
    std::vector<CycleStatus> statuses; // as each cycle reported it
    int failedCycles = 0;
};

} // namespace skyloupe::test
