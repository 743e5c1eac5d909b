#pragma once

#include "core/program_state.h"

#include <functional>

namespace skyloupe {

// The settings in force whose change acts on what runs, beyond the next read of a holder.
struct SettingsInEffect {
    ServerSettings server;
    qint32 refreshSeconds = 0;
    bool startAtLogOn = false;
    bool alwaysOnTop = false;
};

// Those values of the holders now.
SettingsInEffect settingsInEffect();

// What a change of the settings in force does, in one place for every way they change: the FTP and
// program settings windows' Saves, the service's reload (SIGHUP) and --set. Called once the holders
// hold the new values, with the values of before:
// - any change of the server record (host, user, password, folder, passive mode, safe publishing,
//   encryption, trusted certificate) makes the next upload log in afresh: a session opened with the
//   old record never carries another picture;
// - the upload interval in force becomes the stored one;
// - a change of "start at log-on" writes or removes the autostart entry for `programPath`, and so
//   does every Save of it (`entry` Rewritten: the program settings window, --set of it), which
//   also mends an entry removed by hand or a program that moved;
// - a change of "always on top" goes to `setOnTop`, where there is a window to keep on top.
// Throws std::runtime_error when the autostart entry cannot be written; the rest is done by then.
enum class AutostartEntry { FollowsChanges, Rewritten };
void applySettingsChange(const SettingsInEffect& before, const QString& programPath,
                         const std::function<void(bool onTop)>& setOnTop = {},
                         AutostartEntry entry = AutostartEntry::FollowsChanges);

} // namespace skyloupe
