#pragma once

#include "capture/capture_backend.h"
#include "commands/printed_transfer_log.h"
#include "cycle/upload_cycle.h"
#include "service/service_notifier.h"
#include "station/station.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace skyloupe {

// The upload cycle without any window, for a machine without a desktop: the same cycle, finishing,
// dated copies, upload worker, reconnect rule and log lines as the main window's, with the stored
// settings. Every log line goes to standard output and to the transfer log file. It never waits for a
// person: where the main window would switch uploading off and show a box because no frame could be
// saved, it logs why, closes the capture driver and opens it again at the next cycle, so that a
// camera that went away and came back is published again.
class HeadlessService final : public QObject, public CycleHost {
    Q_OBJECT
public:
    // Runs with `settings` in force.
    explicit HeadlessService(Settings settings);
    ~HeadlessService() override;

    // Opens the stored capture driver and switches uploading on: a cycle every interval from now.
    void start();
    // One whole cycle now: grab, finish, dated copy, upload, log-out; then onceFinished.
    void runOnce();
    // Reads the stored settings again; they apply from the next cycle. The capture driver is opened
    // afresh (it may be another one), and a changed server is logged in to afresh.
    void reloadSettings();
    Station& station() { return m_station; }
    // Wakes and fails a transfer under way, and tells systemd that the service stops; for the end of
    // the program.
    void abortTransfer();
    UploadCycle& cycle() { return m_station.cycle(); }

    bool isDriverOpen() const { return m_session != nullptr; }

    // CycleHost
    void appendLogLine(const QString& line) override;
    void showStatus(const QString&) override {}
    void uploadTimerOn() override;
    void uploadTimerOff() override;
    void setStatusVisible(bool) override {}
    void setSwitchCaption(const QString&) override {}
    Result<FrameGrab> cycleFrameGrab() override;
    void frameNotSaved(const QString& reason) override;
    void showError(const QString& message) override;
    void cycleStarted() override { m_printedLog.cycleStarted(); }
    void cycleReported(const CycleStatus& status, bool failed) override;

signals:
    // runOnce's cycle has ended: whether the picture arrived.
    void onceFinished(bool arrived);

private:
    // Opens the stored driver unless it is open; fails with the reason when it cannot be opened.
    Result<> openDriver();
    void closeDriver();
    void log(const QString& text);
    void endOnce(bool arrived);

    PrintedTransferLog m_printedLog;
    QTimer m_timer;
    Station m_station;
    ServiceNotifier m_notifier;
    std::shared_ptr<CaptureSession> m_session; // shared with a cycle's grab under way
    std::optional<CaptureDriver> m_driver;     // the one opened last
    bool m_isOnce = false;
};

} // namespace skyloupe
