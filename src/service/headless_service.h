#pragma once

#include "cycle/upload_cycle.h"
#include "service/service_notifier.h"
#include "station/station.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace skyloupe {

// The upload cycle without any window, for a machine without a desktop: the same cycle, finishing,
// dated copies, upload worker, reconnect rule and log lines as the main window's, with the stored
// settings. Every log line goes to standard output and to the transfer log file. It never waits for a
// person: its station is unattended, so where the main window would switch uploading off and show a
// box because no frame could be saved, it logs why and the station keeps trying its camera, so that a
// camera that went away and came back is published again.
class HeadlessService final : public QObject, public CycleHost {
    Q_OBJECT
public:
    // Runs with `settings` in force.
    explicit HeadlessService(Settings settings);
    ~HeadlessService() override;

    // Starts opening the stored capture driver and switches uploading on: a cycle every interval from now.
    void start();
    // One whole cycle now: grab, finish, dated copy, upload, log-out; then onceFinished.
    void runOnce();
    // Reads the stored settings again; they apply from the next cycle. The capture driver is chosen
    // and opened afresh (it may be another one), and a changed server is logged in to afresh.
    void reloadSettings();
    Station& station() { return m_station; }
    // Wakes and fails a transfer under way, and tells systemd that the service stops; for the end of
    // the program.
    void abortTransfer();
    UploadCycle& cycle() { return m_station.cycle(); }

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
    void cycleStarted() override { m_station.transferLog().cycleStarted(); }
    void cycleReported(const CycleStatus& status, bool failed) override;

signals:
    // runOnce's cycle has ended: whether the picture arrived.
    void onceFinished(bool arrived);

private:
    // Chooses the stored capture driver for the station's camera; fails with the reason when there is
    // none to choose.
    Result<> chooseStoredDriver();
    // The camera did not open, for `reason`: logged, and the service's status says so.
    void cameraNotOpened(const QString& reason);
    void log(const QString& text);
    void endOnce(bool arrived);

    QTimer m_timer;
    Station m_station;
    ServiceNotifier m_notifier;
    bool m_isOnce = false;
};

} // namespace skyloupe
