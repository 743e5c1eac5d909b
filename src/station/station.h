#pragma once

#include "core/autostart.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "cycle/transfer_log.h"
#include "cycle/upload_cycle.h"
#include "station/station_camera.h"
#include "timelapse/daily_timelapse.h"
#include "transfer/server_connection.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>

namespace skyloupe {

// One station: the settings in force, its camera, the connection to its server, its upload cycle, its
// daily time-lapse and its transfer log. Its host (the main window, or the service without windows)
// chooses the camera, shows what the station does, and hands the lines its parts tell it to the log. Nothing in it is
// one of a kind: a second station could live beside it.
//
// The settings in force change only here, and what a change does is done here (see putInForce).
class Station final : public QObject {
    Q_OBJECT
public:
    // Whether a person may answer the station's failures (the windows) or none will (the service,
    // whose camera is kept trying whatever the settings say). Attended, the transfer log's file is the
    // server settings window's log view; unattended, the log appends to it (see TransferLog).
    enum class Attendance { Attended, Unattended };
    Station(CycleHost& host, Settings settings = {}, Attendance attendance = Attendance::Attended);
    ~Station() override;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The settings in force. A cycle reads them as it starts; a window edits a copy of them.
    const Settings& settings() const { return m_settings; }

    // Writes `names` of `next` to the settings file in one write (a secret's change taken from
    // `secretChanges`), then puts `next` in force. Throws StoreError, with nothing put in force, when
    // the file cannot be written; std::runtime_error when the autostart entry cannot be, with the
    // rest done.
    void commit(const Settings& next, std::span<const QString> names, std::span<const ValueChange> secretChanges = {},
                AutostartEntry entry = AutostartEntry::FollowsChanges);
    // When settings read from the settings file come: as the program starts, or read again (a
    // service's reload).
    enum class Reading { AtStart, Again };
    // Puts `next`, read from the settings file, in force; nothing is written but, for settings read
    // again, the autostart entry where "start at log-on" changed. Throws as commit does for it.
    void adopt(const Settings& next, Reading reading);
    // Reads the secrets that the settings file does not hold from the keyring into the settings in
    // force; `then` gets the failures once every one has answered (see loadStoredSecretsThen).
    void readSecretsThen(const SettingsStore& store, std::function<void(QStringList)> then);

    StationCamera& camera() { return m_camera; }
    TransferLog& transferLog() { return m_transferLog; }
    // The keeping rule of the camera in force: the settings' "keep trying", or always, unattended.
    CameraKeeping cameraKeeping() const {
        return {m_settings.program.keepTrying || m_attendance == Attendance::Unattended};
    }
    // Readies the camera for a cycle by the keeping rule and gives its grab (see
    // StationCamera::grabForCycle).
    Result<FrameGrab> cycleFrameGrab() { return m_camera.grabForCycle(cameraKeeping()); }
    // A cycle got no picture, for `reason`: the line that says so, for the log; the camera is closed
    // where the keeping rule says so, to be opened afresh by the next cycle.
    QString cycleGotNoPicture(const QString& reason);
    ServerConnection& connection() { return m_connection; }
    UploadCycle& cycle() { return m_cycle; }
    DailyTimelapseMaker& dailyTimelapse() { return m_dailyTimelapse; }

signals:
    // The settings in force have changed from `before` to `after`, and what the station does about it
    // is done: hosts follow what is theirs (a window kept on top, the live picture's display).
    void changed(const Settings& before, const Settings& after);

private:
    // What a change of the settings in force does, in one place for every way they change:
    // - a change of the server record makes the next upload log in afresh: a session opened with the
    //   old record never carries another picture;
    // - the interval and the schedule are read by the cycle from the settings in force, so the next
    //   count and the next look at the schedule use them;
    // - a change of "start at log-on" writes or removes the autostart entry, and so does every Save
    //   of it (`entry` Rewritten), which mends an entry removed by hand or a program that moved;
    // - the hosts hear of the change (changed).
    // (`entry` empty: the autostart entry is left as it is, as at the start.)
    void putInForce(const Settings& next, std::optional<AutostartEntry> entry);

    Settings m_settings;
    Attendance m_attendance;
    // Declared before everything that tells it lines, and so ending after them.
    TransferLog m_transferLog;
    // Declared before the cycle: a cycle's grab may hold its session to the cycle's end.
    StationCamera m_camera;
    ServerConnection m_connection;
    // Declared after the connection: their ends wait for the transfers that use it.
    UploadCycle m_cycle;
    DailyTimelapseMaker m_dailyTimelapse;
};

} // namespace skyloupe
