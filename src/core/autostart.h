#pragma once

#include "core/result.h"

#include <QString>

namespace skyloupe {

// The desktop session's autostart entry of the program:
// $XDG_CONFIG_HOME/autostart/skyloupe-uploader.desktop (~/.config when the variable is unset).
QString autostartEntryPath();

// `argument` as one argument of a desktop entry's Exec key, written as the key's value holds it:
// quoted where it has blanks or reserved characters, with the escapes that quoting and the value
// format need, and "%" doubled so that it is no field code.
QString desktopExecArgument(const QString& argument);

// Whether an entry can start `programPath`, or why not. A path that could not be read as text
// (empty, or with characters that stood for bytes of another encoding) or that holds a control
// character the entry's format has no escape for cannot be written.
Result<> autostartEntryPossible(const QString& programPath);

// The entry's whole text: a session starting it runs `programPath` with "/tray". Throws
// std::runtime_error with autostartEntryPossible's reason when it cannot.
QByteArray autostartEntry(const QString& programPath);

// Writes the entry for `programPath` (replacing an earlier one atomically), or removes it; a missing
// entry is no error. Throws std::runtime_error naming the file and the reason.
void setAutostart(bool on, const QString& programPath);

// Whether the entry is written again though "start at log-on" kept its value: a Save of that
// setting rewrites it, which mends an entry removed by hand or a program that moved.
enum class AutostartEntry { FollowsChanges, Rewritten };
// The entry after "start at log-on" went from `before` to `after`: written or removed where it
// changed, and for every `Rewritten`. Throws as setAutostart does.
void followStartAtLogOn(bool before, bool after, const QString& programPath, AutostartEntry entry);

} // namespace skyloupe
