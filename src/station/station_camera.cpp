#include "station/station_camera.h"

#include "capture/device_list.h"
#include "core/program_state.h"

#include <QTimer>

namespace skyloupe {

namespace {

// The lines that tell a camera's events, in the status line and the log alike.
QString stoppedLine(const QString& cameraName, const QString& reason) {
    return QStringLiteral("%1 stopped: %2").arg(cameraName, reason);
}

QString reopeningLine(const QString& cameraName, const QString& reason) {
    return QStringLiteral("%1 stopped: %2; opening it again").arg(cameraName, reason);
}

QString backLine(const QString& cameraName) {
    return QStringLiteral("%1 sends pictures again").arg(cameraName);
}

} // namespace

QString noPictureLine(const QString& reason) {
    return uiText(QStringLiteral("ERR_SaveImage")) + QStringLiteral(" (") + reason + QLatin1Char(')');
}

StationCamera::StationCamera(QObject* parent) : QObject(parent) {}

StationCamera::~StationCamera() {
    close();
}

void StationCamera::choose(std::optional<CaptureDriver> driver) {
    if (driver && m_driver && driver->stableId == m_driver->stableId) {
        m_driver = std::move(driver);
        return;
    }
    close();
    m_driver = std::move(driver);
    if (m_driver && !std::exchange(m_followsDeviceList, true)) {
        // (The program's device list is made at its first use, which is here.)
        connect(&CaptureDeviceList::program(), &CaptureDeviceList::changed, this, &StationCamera::followDeviceList);
    }
}

Result<> StationCamera::open() {
    if (m_session || m_isOpening) {
        return {};
    }
    if (!m_driver) {
        return Failure{QString::fromUtf8(NoDriverError().what())};
    }
    m_isOpening = true;
    m_isOpeningForCycle = false;
    const quint64 opening = ++m_opening;
    m_openingOutcome = m_opener.open(*m_driver, [this, opening](CameraOpener::Opened outcome) {
        if (opening != m_opening) {
            return; // closed, or another camera chosen, meanwhile
        }
        m_isOpening = false;
        m_openingOutcome = {};
        if (!outcome) {
            emit openingFailed(outcome.reason(), std::exchange(m_isOpeningForCycle, false));
            return;
        }
        attach(std::move(outcome).value());
        emit opened();
    });
    emit openingStarted();
    return {};
}

void StationCamera::attach(std::shared_ptr<CaptureSession> session) {
    m_session = std::move(session);
    connect(m_session.get(), &CaptureSession::failed, this, &StationCamera::sessionFailed);
    // A network camera whose stream stopped is opened again by its session, which says so.
    connect(m_session.get(), &CaptureSession::interrupted, this,
            [this](const QString& message) { emit interrupted(reopeningLine(m_driver->name, message)); });
    connect(m_session.get(), &CaptureSession::resumed, this, [this] { emit resumed(backLine(m_driver->name)); });
}

void StationCamera::close() {
    const bool wasOpenOrOpening = m_session || m_isOpening;
    if (m_isOpening) {
        ++m_opening;
        m_isOpening = false;
        m_openingOutcome = {};
    }
    if (m_session) {
        // A cycle's grab may keep the session a moment longer; whatever it reports then is not ours.
        disconnect(m_session.get(), nullptr, this, nullptr);
        m_session.reset();
    }
    if (wasOpenOrOpening) {
        emit closed();
    }
}

void StationCamera::sessionFailed(const QString& message) {
    // A camera that fails or goes is closed; opening it again may work later. The session is not let
    // go inside its own signal, but once that is done.
    const QString name = m_driver ? m_driver->name : QString();
    QTimer::singleShot(0, this, [failed = m_session] {});
    close();
    emit stopped(stoppedLine(name, message));
}

void StationCamera::followDeviceList() {
    if (!m_driver) {
        return;
    }
    const CaptureDeviceList& list = CaptureDeviceList::program();
    if (const int index = list.indexOf(m_driver->stableId); index >= 0) {
        m_driver = list.driverAt(index);
        return;
    }
    // The chosen camera has gone: there is no camera to open until one is chosen.
    if (m_session || m_isOpening) {
        sessionFailed(QStringLiteral("the device was unplugged"));
    }
    m_driver.reset();
}

Result<StationCamera::Grab> StationCamera::frameGrab() const {
    const QString name = m_driver ? m_driver->name : QString();
    if (m_isOpening) {
        return Grab([opening = m_openingOutcome, name]() -> Result<Bitmap> {
            const CameraOpener::Opened& opened = opening.get();
            if (!opened) {
                return Failure{opened.reason()};
            }
            return frameGrabFrom(*opened, name)();
        });
    }
    if (!m_session) {
        return Failure{QStringLiteral("the capture driver is not open")};
    }
    return frameGrabFrom(m_session, name);
}

Result<StationCamera::Grab> StationCamera::grabForCycle(CameraKeeping keeping) {
    if (keeping.opensForCycle(m_session || m_isOpening)) {
        if (Result<> opening = open(); !opening) {
            return Failure{opening.reason()};
        }
        m_isOpeningForCycle = true;
    }
    return frameGrab();
}

bool StationCamera::closeAfterNoPicture(CameraKeeping keeping) {
    if (!m_driver || !keeping.closesAfterNoPicture(*m_driver) || !(m_session || m_isOpening)) {
        return false;
    }
    close();
    return true;
}

} // namespace skyloupe
