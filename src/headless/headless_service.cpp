#include "headless/headless_service.h"

#include "capture/camera_controls.h"
#include "capture/capture_backend.h"
#include "capture/capture_rules.h"
#include "cli/settings_commands.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "core/zmienne.h"
#include "imaging/bmp_codec.h"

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

HeadlessService::HeadlessService() : m_connection(this, *this), m_cycle(*this, m_connection) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_cycle.tick(); });
}

HeadlessService::~HeadlessService() = default;

void HeadlessService::start() {
    if (!openDriver()) {
        log(QStringLiteral("The capture driver cannot be opened (%1); it is tried again at each cycle")
                .arg(m_captureProblem));
    }
    m_cycle.toggle();
    printNotice(QStringLiteral("Uploading every %1 s").arg(UploadInterval));
}

void HeadlessService::runOnce() {
    m_isOnce = true;
    connect(&m_cycle.runner(), &UploadRunner::workerFinished, this, [this](bool arrived) {
        if (FtpConnected) {
            m_connection.DisconnectFtp();
        }
        endOnce(arrived);
    });
    m_cycle.runCycle();
}

void HeadlessService::endOnce(bool arrived) {
    if (m_isOnce) {
        m_isOnce = false;
        emit onceFinished(arrived);
    }
}

void HeadlessService::reloadSettings() {
    const TFTP before = FtpSettings;
    loadCommandSettings();
    if (m_cycle.isUploadingOn()) {
        UploadInterval = FtpOptions.refreshSeconds;
    }
    serverSettingsReplaced(before);
    closeDriver(); // the next cycle opens the driver the settings now choose
    printNotice(QStringLiteral("Settings read again; uploading every %1 s").arg(UploadInterval));
}

void HeadlessService::abortTransfer() {
    m_connection.abort();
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

bool HeadlessService::openDriver() {
    if (m_session) {
        return true;
    }
    try {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, false);
        const std::optional<CaptureDriver> driver = storedCaptureDriver(CaptureDeviceList::program(), store);
        if (!driver) {
            m_captureProblem =
                store.valueExists(DriverValueName)
                    ? QStringLiteral("the chosen camera is not connected")
                    : QStringLiteral("no capture driver is chosen: see --list-drivers and --set Driver=N");
            return false;
        }
        m_session = openCamera(*driver);
        m_driverName = driver->name;
        connect(m_session.get(), &CaptureSession::failed, this,
                [this, session = m_session.get()](const QString& message) {
                    log(QStringLiteral("%1 stopped: %2").arg(m_driverName, message));
                    // Not deleted inside its own signal; the next cycle opens the device again.
                    if (m_session.get() == session) {
                        m_session.release()->deleteLater();
                    }
                });
    } catch (const std::exception& error) {
        m_captureProblem = QString::fromUtf8(error.what());
        return false;
    }
    return true;
}

void HeadlessService::closeDriver() {
    m_session.reset();
}

bool HeadlessService::grabFrameTo(const QString& path) {
    m_captureProblem.clear();
    if (!openDriver()) {
        return false;
    }
    const std::optional<Bitmap> frame = m_session->grabFrame();
    if (!frame) {
        m_captureProblem = QStringLiteral("no picture came from %1").arg(m_driverName);
        return false;
    }
    try {
        writeBmpFile(path, *frame);
    } catch (const std::exception& error) {
        m_captureProblem = QString::fromUtf8(error.what());
        return false;
    }
    return true;
}

void HeadlessService::frameNotSaved() {
    log(GetText(QStringLiteral("ERR_SaveImage")) + QStringLiteral(" (") + m_captureProblem + QStringLiteral(")"));
    closeDriver();
    endOnce(false);
}

void HeadlessService::showError(const QString& message) {
    log(message);
    endOnce(false);
}

} // namespace skyloupe
