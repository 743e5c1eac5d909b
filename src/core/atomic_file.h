#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

namespace skyloupe {

enum class FileDurability {
    Durable, // flushed to disk before it replaces the old file: survives a crash of the whole system
    Replace, // only replaced atomically: readers never see half a file (frames written every few seconds)
};

// Replaces `path` with `contents` so that a reader sees either the old file whole or the new one
// whole: the bytes go to a temporary file in the same folder, which is then renamed over `path`.
// Missing folders are created. Throws std::runtime_error naming the file and the system's reason;
// nothing half-written is left. `beforeRename` runs just before the rename (tests simulate crashes with it).
void writeFileAtomically(const QString& path, const QByteArray& contents, mode_t mode = 0600,
                         FileDurability durability = FileDurability::Durable,
                         const std::function<void()>& beforeRename = {});

} // namespace skyloupe
