#include "service/headless_service.h"

#include "capture/camera_controls.h"
#include "capture/capture_backend.h"
#include "capture/capture_rules.h"
#include "commands/settings_commands.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "station/camera_keeping.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace skyloupe {

namespace {

// The service never waits for a person: it keeps trying whatever the setting says.
constexpr CameraKeeping ServiceCameraKeeping{true};

// A line for the journal only: the service's own comings and goings are no part of the transfer log.
void printNotice(const QString& text) {
    std::printf("%s\n", qPrintable(logLine(text)));
    std::fflush(stdout);
}

} // namespace

HeadlessService::HeadlessService(Settings settings)
    : m_station(*this, std::move(settings)),
      m_notifier([this] { return !cycle().isStuck() || m_station.dailyTimelapse().isPublishing(); }) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { cycle().tick(); });
}

HeadlessService::~HeadlessService() {
    closeDriver();
}

void HeadlessService::start() {
    QString state = QStringLiteral("Uploading every %1 s").arg(m_station.settings().upload.refreshSeconds);
    if (const Result<> opened = openDriver(); !opened) {
        const QString problem =
            QStringLiteral("The capture driver cannot be opened (%1); it is tried again at each cycle")
                .arg(opened.reason());
        log(problem);
        state = problem;
    }
    cycle().toggle();
    printNotice(QStringLiteral("Uploading every %1 s").arg(m_station.settings().upload.refreshSeconds));
    // Ready once the first cycle is counted down: a camera that did not open is tried again by
    // every cycle, which is the service at work.
    m_notifier.ready(state);
}

void HeadlessService::runOnce() {
    m_isOnce = true;
    connect(&cycle().runner(), &UploadRunner::workerFinished, this, [this](bool arrived) {
        if (m_station.connection().isSessionOpen()) {
            m_station.connection().disconnectFromServer();
        }
        endOnce(arrived);
    });
    cycle().runCycle();
}

void HeadlessService::endOnce(bool arrived) {
    if (!m_isOnce) {
        return;
    }
    m_isOnce = false;
    // The heartbeat and the public check of the cycle end first, within their time-outs.
    if (cycle().webChecks().isBusy()) {
        connect(
            &cycle().webChecks(), &WebChecks::settled, this, [this, arrived] { emit onceFinished(arrived); },
            Qt::SingleShotConnection);
        return;
    }
    emit onceFinished(arrived);
}

void HeadlessService::reloadSettings() {
    try {
        m_station.adopt(loadCommandSettings(CommandNeeds::SecretsAndLanguage), Station::Reading::Again);
    } catch (const std::exception& error) {
        log(QString::fromUtf8(error.what()));
    }
    closeDriver(); // the next cycle opens the driver the settings now choose
    printNotice(
        QStringLiteral("Settings read again; uploading every %1 s").arg(m_station.settings().upload.refreshSeconds));
}

void HeadlessService::abortTransfer() {
    m_notifier.stopping();
    m_station.connection().abort();
}

void HeadlessService::cycleReported(const CycleStatus& status, bool failed) {
    m_printedLog.cycleEnded(failed);
    m_notifier.status(status.summaryLine());
}

void HeadlessService::appendLogLine(const QString& line) {
    m_printedLog.appendLogLine(line);
}

void HeadlessService::log(const QString& text) {
    appendLogLine(logLine(text));
}

void HeadlessService::uploadTimerOn() {
    m_timer.start();
}

void HeadlessService::uploadTimerOff() {
    m_timer.stop();
}

Result<> HeadlessService::openDriver() {
    if (m_session) {
        return {};
    }
    try {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, false);
        const std::optional<CaptureDriver> driver = storedCaptureDriver(CaptureDeviceList::program(), store);
        if (!driver) {
            return Failure{store.valueExists(DriverValueName)
                               ? QStringLiteral("the chosen camera is not connected")
                               : QStringLiteral("no capture driver is chosen: see --list-drivers and --set Driver=N")};
        }
        m_session = openCamera(*driver);
        m_driver = driver;
        connect(m_session.get(), &CaptureSession::failed, this,
                [this, session = m_session.get()](const QString& message) {
                    log(cameraStoppedLine(m_driver->name, message));
                    // Not deleted inside its own signal; the next cycle opens the device again.
                    if (m_session.get() == session) {
                        QTimer::singleShot(0, this, [gone = std::move(m_session)] {});
                    }
                });
        // A network camera's session opens a stopped stream again itself.
        connect(m_session.get(), &CaptureSession::interrupted, this,
                [this](const QString& message) { log(cameraReopeningLine(m_driver->name, message)); });
        connect(m_session.get(), &CaptureSession::resumed, this, [this] { log(cameraBackLine(m_driver->name)); });
    } catch (const std::exception& error) {
        return Failure{QString::fromUtf8(error.what())};
    }
    return {};
}

void HeadlessService::closeDriver() {
    if (m_session) {
        // A cycle's grab may keep the session a moment longer; whatever it reports then is not ours.
        disconnect(m_session.get(), nullptr, this, nullptr);
        m_session.reset();
    }
}

Result<FrameGrab> HeadlessService::cycleFrameGrab() {
    if (ServiceCameraKeeping.opensForCycle(isDriverOpen())) {
        if (Result<> opened = openDriver(); !opened) {
            return Failure{opened.reason()};
        }
    }
    return frameGrabFrom(m_session, m_driver->name);
}

void HeadlessService::frameNotSaved(const QString& reason) {
    log(noPictureLine(reason));
    if (m_driver && ServiceCameraKeeping.closesAfterNoPicture(*m_driver)) {
        closeDriver();
    }
    endOnce(false);
}

void HeadlessService::showError(const QString& message) {
    log(message);
    endOnce(false);
}

} // namespace skyloupe
