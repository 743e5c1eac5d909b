/*
 * Holds a station's settings in force and the parts built on them. The constructor picks the
 * transfer log's file policy by attendance. commit writes the named settings first and then calls
 * putInForce, so a failed write changes nothing. adopt only calls putInForce. putInForce forgets
 * the server session when the server record changed, emits changed, and only then handles the
 * autostart entry.
 */
#include "station/station.h"

#include "core/password_vault.h"
#include "core/settings_table.h"

#include <QCoreApplication>

namespace skyloupe {

Station::Station(CycleHost& host, Settings settings, Attendance attendance)
    : m_settings(std::move(settings)), m_attendance(attendance),
      m_transferLog(attendance == Attendance::Attended ? TransferLog::FilePolicy::KeptByView
                                                       : TransferLog::FilePolicy::Appended),
      m_connection(this, host), m_cycle(host, m_connection, m_settings),
      m_dailyTimelapse(m_connection, host, m_settings) {}

Station::~Station() = default;

void Station::commit(const Settings& next, std::span<const QString> names, std::span<const ValueChange> secretChanges,
                     AutostartEntry entry) {
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeValues(storedChangesWithSecrets(names, next, secretChanges));
    putInForce(next, entry);
}

void Station::adopt(const Settings& next, Reading reading) {
    // At start no entry is passed, so the autostart entry is left as found; a reload lets it
    // follow a changed "start at log-on".
    putInForce(next, reading == Reading::Again ? std::optional(AutostartEntry::FollowsChanges) : std::nullopt);
}

void Station::readSecretsThen(const SettingsStore& store, std::function<void(QStringList)> then) {
    loadStoredSecretsThen(store, m_settings.server, this, std::move(then));
}

QString Station::cycleGotNoPicture(const QString& reason) {
    // The line is returned whether or not the keeping rule closed the camera.
    m_camera.closeAfterNoPicture(cameraKeeping());
    return noPictureLine(reason);
}

void Station::putInForce(const Settings& next, std::optional<AutostartEntry> entry) {
    // The old settings are kept to compare the server record and to pass to changed.
    const Settings before = std::exchange(m_settings, next);
    if (before.server != m_settings.server) {
        m_connection.forgetSession();
    }
    // Emitted before the autostart step, so hosts hear of the change even when followStartAtLogOn
    // throws.
    emit changed(before, m_settings);
    if (entry) {
        followStartAtLogOn(before.program.startAtLogOn, m_settings.program.startAtLogOn,
                           QCoreApplication::applicationFilePath(), *entry);
    }
}

} // namespace skyloupe
