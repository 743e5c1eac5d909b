/*
 * Builds, writes and removes the XDG autostart entry that starts the program with /tray at log-on.
 * autostartEntryPossible rejects paths that an entry cannot hold. desktopExecArgument quotes and
 * escapes the path for the Exec key, and autostartEntry assembles the entry from it. setAutostart
 * writes that entry atomically or unlinks it, and followStartAtLogOn decides whether setAutostart
 * is needed at all.
 */
#include "core/autostart.h"

#include "core/app_paths.h"
#include "core/atomic_file.h"

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace skyloupe {

namespace {

const QString ApplicationName = QStringLiteral("SkyloupeWeb Image Uploader");

// Characters that make an Exec argument need quotes (Desktop Entry Specification, "The Exec key").
bool isReserved(QChar character) {
    return QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`").contains(character);
}

// Control characters that a desktop entry's value can hold only through its escapes (\t, \n, \r).
bool isEscapableControl(QChar character) {
    return character == QLatin1Char('\t') || character == QLatin1Char('\n') || character == QLatin1Char('\r');
}

bool isControl(QChar character) {
    const char16_t code = character.unicode();
    // Covers the C0 controls, DEL and the C1 controls (0x7F–0x9F).
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

} // namespace

Result<> autostartEntryPossible(const QString& programPath) {
    // An empty path, or one holding U+FFFD, is treated as a path that could not be decoded.
    if (programPath.isEmpty() || programPath.contains(QChar::ReplacementCharacter)) {
        return Failure{QStringLiteral("the program's path cannot be read as text in this system's encoding")};
    }
    // Tab, newline and carriage return pass here because desktopExecArgument writes them as \t, \n
    // and \r.
    if (std::any_of(programPath.begin(), programPath.end(),
                    [](QChar character) { return isControl(character) && !isEscapableControl(character); })) {
        return Failure{
            QStringLiteral("the program's path holds a control character, which an autostart entry cannot hold")};
    }
    return {};
}

QString autostartEntryPath() {
    return xdgBaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) +
           QStringLiteral("/autostart/skyloupe-uploader.desktop");
}

QString desktopExecArgument(const QString& argument) {
    // An empty argument is quoted so that it still counts as an argument. For example, /opt/my
    // app/run holds a space and becomes "/opt/my app/run" with the quotes, while /opt/a%b is left
    // unquoted.
    const bool quoted = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), isReserved);
    QString written;
    if (quoted) {
        written += QLatin1Char('"');
    }
    for (const QChar character : argument) {
        // % starts a field code, so it is doubled whether or not the argument is quoted: /opt/a%b
        // becomes /opt/a%%b.
        if (character == QLatin1Char('%')) {
            written += QStringLiteral("%%");
        } else if (quoted &&
                   (character == QLatin1Char('"') || character == QLatin1Char('`') || character == QLatin1Char('$'))) {
            // Inside quotes, a double quote, backquote or dollar sign is preceded by a backslash.
            // For example, /x$y is quoted because $ is reserved, and it is written as "/x\$y".
            written += QLatin1Char('\\') + character;
        } else if (character == QLatin1Char('\\')) {
            // Inside quotes a backslash is escaped for the argument, and each backslash once more
            // for the value format. Unquoted there is none: a backslash is reserved.
            written += QStringLiteral("\\\\\\\\");
        } else if (character == QLatin1Char('\n')) {
            written += QStringLiteral("\\n");
        } else if (character == QLatin1Char('\t')) {
            written += QStringLiteral("\\t");
        } else if (character == QLatin1Char('\r')) {
            written += QStringLiteral("\\r");
        } else {
            written += character;
        }
    }
    if (quoted) {
        written += QLatin1Char('"');
    }
    return written;
}

QByteArray autostartEntry(const QString& programPath) {
    // An impossible path throws, and because of that setAutostart(true, …) fails without writing
    // anything.
    if (const Result<> possible = autostartEntryPossible(programPath); !possible) {
        throw std::runtime_error(
            QStringLiteral("The autostart entry cannot be written: %1").arg(possible.reason()).toStdString());
    }
    // The Exec line holds the escaped program path followed by the /tray argument.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2 /tray\n"
                                         "Icon=skyloupe-uploader\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(ApplicationName, desktopExecArgument(programPath));
    return entry.toUtf8();
}

void setAutostart(bool on, const QString& programPath) {
    const QString path = autostartEntryPath();
    if (on) {
        // Ordinary gives a new entry 0666 less the umask, and a replaced entry keeps its mode.
        // Durable flushes the entry to disk before the rename.
        writeFileAtomically(path, autostartEntry(programPath), FilePermissions::Ordinary, FileDurability::Durable);
        return;
    }
    // ENOENT is ignored, so turning off an entry that is not there succeeds; any other unlink
    // error throws with the system's reason.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        throw std::runtime_error(QStringLiteral("Cannot remove '%1': %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    }
}

void followStartAtLogOn(bool before, bool after, const QString& programPath, AutostartEntry entry) {
    // A Rewritten entry is written again even when the setting did not change. Otherwise the entry
    // is touched only on a change: before=true and after=true with any other entry value does
    // nothing.
    if (entry == AutostartEntry::Rewritten || before != after) {
        setAutostart(after, programPath);
    }
}

} // namespace skyloupe
