#pragma once

#include "capture/camera_opener.h"
#include "capture/capture_backend.h"
#include "core/result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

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

// Opening without a camera chosen.
class NoDriverError : public std::runtime_error {
public:
    NoDriverError() : std::runtime_error("No capture driver selected") {}
};

// A cycle got no picture, for `reason`: the line that says so.
QString noPictureLine(const QString& reason);

// A station's camera: the chosen capture driver and its session, opened away from the thread that
// owns this object (opening waits for the camera's first frame: seconds for a slow camera, more for
// a network camera), kept by the keeping rule for the station's cycles, and telling its events in
// lines of their own. The window's live picture shows its session; the service only grabs.
// States: no camera → closed (one chosen) → opening → open.
class StationCamera final : public QObject {
    Q_OBJECT
public:
    using Grab = std::function<Result<Bitmap>()>;

    explicit StationCamera(QObject* parent = nullptr);
    ~StationCamera() override;
    StationCamera(const StationCamera&) = delete;
    StationCamera& operator=(const StationCamera&) = delete;

    // The chosen camera: none before one is chosen, or after it went from the program's device list.
    const std::optional<CaptureDriver>& driver() const { return m_driver; }
    // Chooses `driver` (none: no camera); the camera open or opening is closed first, unless it is
    // the one chosen again.
    void choose(std::optional<CaptureDriver> driver);

    bool isOpen() const { return m_session != nullptr; }
    bool isOpening() const { return m_isOpening; }
    // Starts opening the chosen camera and returns at once: opened once it delivers its first frame,
    // else openingFailed. Nothing when it is open or opening; a Failure (NoDriverError's) without a
    // camera.
    Result<> open();
    // Closes the camera; an opening under way goes on to its end, and its outcome is dropped.
    void close();
    // The open session, for the live picture; null while closed or opening.
    CaptureSession* session() const { return m_session.get(); }
    // A grab of a fresh frame that any thread may run (see frameGrabFrom); while the camera opens, it
    // waits for the opening first (within the opening's own time limits); closed, a Failure.
    Result<Grab> frameGrab() const;

    // A cycle's side of the keeping rule: readies the camera for a cycle (opening it where `keeping`
    // says so; a failure to open is then the cycle's to tell) and gives its grab.
    Result<Grab> grabForCycle(CameraKeeping keeping);
    // A cycle got no picture: closes the camera where `keeping` says so, to be opened afresh by the
    // next cycle. Whether it closed it.
    bool closeAfterNoPicture(CameraKeeping keeping);

signals:
    // The camera has started opening.
    void openingStarted();
    // The camera has opened.
    void opened();
    // The camera did not open, for `reason`; `forCycle` when a cycle opened it, which tells its
    // failure as its own.
    void openingFailed(const QString& reason, bool forCycle);
    // The camera was closed: by close, by the keeping rule, or because it stopped.
    void closed();
    // It failed or went away, and is closed: `line` says so.
    void stopped(const QString& line);
    // A network camera's stream stopped, and its session opens it again: `line` says so.
    void interrupted(const QString& line);
    // A network camera that stopped is back: `line` says so.
    void resumed(const QString& line);

private:
    void attach(std::shared_ptr<CaptureSession> session);
    void sessionFailed(const QString& message);
    void followDeviceList();

    std::optional<CaptureDriver> m_driver;
    std::shared_ptr<CaptureSession> m_session; // shared with a cycle's grab under way
    CameraOpener m_opener;
    bool m_isOpening = false;
    bool m_isOpeningForCycle = false;
    quint64 m_opening = 0; // counts openings: an outcome not the latest's is dropped
    std::shared_future<CameraOpener::Opened> m_openingOutcome; // for a cycle's grab meanwhile
    bool m_followsDeviceList = false;
};

} // namespace skyloupe
