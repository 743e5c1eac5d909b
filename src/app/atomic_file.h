#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

namespace skyloupe {

// Replaces `path` with `contents` so that a reader, or the next start after a crash, sees either the
// old file whole or the new one whole: the bytes go to a temporary file in the same folder, are
// flushed to disk, and the temporary file is renamed over `path`. Missing folders are created.
// Throws std::runtime_error naming the file and the system's reason; nothing half-written is left.
// `beforeRename` runs after the data is on disk and before the rename (tests use it to simulate a crash).
void writeFileAtomically(const QString& path, const QByteArray& contents, mode_t mode = 0600,
                         const std::function<void()>& beforeRename = {});

} // namespace skyloupe
