#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace skyloupe {

enum class FileDurability {
    Durable, // flushed to disk before it replaces the old file: survives a crash of the whole system
    Replace, // only replaced atomically: readers never see half a file (frames written every few seconds)
};

enum class FilePermissions {
    OwnerOnly, // 0600 whatever the umask or the replaced file's mode: the file may hold secrets
    Ordinary,  // a new file gets 0666 less the umask, as with any program; a replaced file keeps its mode
    Published, // 0644 whatever the umask or the replaced file's mode: a web server reads it
};

// Replaces `path` with `contents` so that a reader sees either the old file whole or the new one
// whole: the bytes go to a temporary file in the same folder, which is then renamed over `path`.
// Missing folders are created. Throws std::runtime_error naming the file and the system's reason;
// nothing half-written is left. A symbolic link at `path` stays; the file it points to is replaced.
// `beforeRename` runs just before the rename (tests simulate crashes with it).
// Temporary files left by a process of ours that has ended are removed beside the first write to
// each path.
void writeFileAtomically(const QString& path, const QByteArray& contents,
                         FilePermissions permissions = FilePermissions::OwnerOnly,
                         FileDurability durability = FileDurability::Durable,
                         const std::function<void()>& beforeRename = {});

// The same with a copy of the file `source`, read a piece at a time (a file of any size), and without
// `beforeRename`; but a symbolic link at `path` is replaced, never followed, since `path` may be in a
// folder that others write to as well (a web server's).
void copyFileAtomically(const QString& source, const QString& path,
                        FilePermissions permissions = FilePermissions::OwnerOnly,
                        FileDurability durability = FileDurability::Durable);

// Creates `path` with `contents`, never replacing a file that is already there (that fails with
// EEXIST in the error) and never leaving a partial file: the bytes go to a temporary file first,
// which is then linked into place. Throws std::runtime_error naming the file and the reason.
void writeNewFile(const QString& path, const QByteArray& contents,
                  FilePermissions permissions = FilePermissions::Ordinary);

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary files being written, then end
// the program as the signal would have. A signal the program was started to ignore stays ignored.
void removeTemporaryFilesOnTermination();

// Removes the temporary files being written at this moment, for a program about to end at once
// (_exit) without finishing them. Async-signal-safe.
void removePendingTemporaryFiles();

} // namespace skyloupe
