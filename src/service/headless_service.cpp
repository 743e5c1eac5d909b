#include "service/headless_service.h"

#include "capture/capture_rules.h"
#include "capture/device_list.h"
#include "commands/printed_transfer_log.h"
#include "commands/settings_commands.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace skyloupe {

namespace {

// A line for the journal only: the service's own comings and goings are no part of the transfer log.
void printNotice(const QString& text) {
    std::printf("%s\n", qPrintable(logLine(text)));
    std::fflush(stdout);
}

} // namespace

HeadlessService::HeadlessService(Settings settings)
    : m_station(*this, std::move(settings), Station::Attendance::Unattended),
      m_notifier([this] { return !cycle().isStuck() || m_station.dailyTimelapse().isPublishing(); }) {
    printLinesOf(m_station.transferLog());
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { cycle().tick(); });
    StationCamera& camera = m_station.camera();
    connect(&camera, &StationCamera::stopped, this, &HeadlessService::log);
    connect(&camera, &StationCamera::interrupted, this, &HeadlessService::log);
    connect(&camera, &StationCamera::resumed, this, &HeadlessService::log);
    // A camera that a cycle opened tells its failure as the cycle's.
    connect(&camera, &StationCamera::openingFailed, this, [this](const QString& reason, bool forCycle) {
        if (!forCycle) {
            cameraNotOpened(reason);
        }
    });
}

HeadlessService::~HeadlessService() = default;

void HeadlessService::start() {
    const QString state = QStringLiteral("Uploading every %1 s").arg(m_station.settings().upload.refreshSeconds);
    const Result<> chosen = chooseStoredDriver();
    cycle().toggle();
    printNotice(state);
    // Ready once the first cycle is counted down: a camera that does not open is tried again by
    // every cycle, which is the service at work.
    m_notifier.ready(state);
    if (!chosen) {
        cameraNotOpened(chosen.reason());
        return;
    }
    (void)m_station.camera().open(); // (a camera is chosen)
}

void HeadlessService::cameraNotOpened(const QString& reason) {
    const QString problem =
        QStringLiteral("The capture driver cannot be opened (%1); it is tried again at each cycle").arg(reason);
    log(problem);
    m_notifier.status(problem);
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
    m_station.camera().close(); // the next cycle opens the driver the settings now choose
    printNotice(
        QStringLiteral("Settings read again; uploading every %1 s").arg(m_station.settings().upload.refreshSeconds));
}

void HeadlessService::abortTransfer() {
    m_notifier.stopping();
    m_station.connection().abort();
}

void HeadlessService::cycleReported(const CycleStatus& status, bool failed) {
    m_station.transferLog().cycleEnded(failed);
    m_notifier.status(status.summaryLine());
}

void HeadlessService::appendLogLine(const QString& line) {
    m_station.transferLog().append(line);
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

Result<> HeadlessService::chooseStoredDriver() {
    try {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, false);
        std::optional<CaptureDriver> driver = storedCaptureDriver(CaptureDeviceList::program(), store);
        if (!driver) {
            return Failure{store.valueExists(DriverValueName)
                               ? QStringLiteral("the chosen camera is not connected")
                               : QStringLiteral("no capture driver is chosen: see --list-drivers and --set Driver=N")};
        }
        m_station.camera().choose(std::move(driver));
    } catch (const std::exception& error) {
        return Failure{QString::fromUtf8(error.what())};
    }
    return {};
}

Result<FrameGrab> HeadlessService::cycleFrameGrab() {
    // A camera closed (after a failure, or read again) is the one the stored settings choose now.
    if (!m_station.camera().isOpen() && !m_station.camera().isOpening()) {
        if (Result<> chosen = chooseStoredDriver(); !chosen) {
            return Failure{chosen.reason()};
        }
    }
    return m_station.cycleFrameGrab();
}

void HeadlessService::frameNotSaved(const QString& reason) {
    log(m_station.cycleGotNoPicture(reason));
    endOnce(false);
}

void HeadlessService::showError(const QString& message) {
    log(message);
    endOnce(false);
}

} // namespace skyloupe
