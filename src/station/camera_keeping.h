#pragma once

#include "capture/capture_backend.h"

#include <QString>

namespace skyloupe {

// The rule of keeping a station's camera, one for the windows and the service alike. With "keep
// trying" (always, for the service, which never waits for a person), a cycle that finds the camera
// closed opens it again, and a cycle that got no picture from a camera of this machine closes it so
// that the next cycle opens it afresh; a network camera's session opens a stopped stream again by
// itself, so it stays open. Without "keep trying", a camera that gave no picture is left to the user.
struct CameraKeeping {
    bool keepTrying = true;

    // Whether a cycle opens the camera before it grabs: closed (after a failure, or never opened).
    bool opensForCycle(bool isOpenOrOpening) const { return keepTrying && !isOpenOrOpening; }
    // Whether a cycle that got no picture from `driver` closes it, to be opened afresh.
    bool closesAfterNoPicture(const CaptureDriver& driver) const { return keepTrying && !driver.isNetworkCamera(); }
};

// The lines that tell a camera's events, in the status line and the log alike.
// It failed or went away, and is closed.
QString cameraStoppedLine(const QString& cameraName, const QString& reason);
// A network camera's stream stopped, and its session opens it again.
QString cameraReopeningLine(const QString& cameraName, const QString& reason);
// A network camera that stopped is back.
QString cameraBackLine(const QString& cameraName);
// A cycle got no picture, for `reason`.
QString noPictureLine(const QString& reason);

} // namespace skyloupe
