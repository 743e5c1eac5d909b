#pragma once

#include "core/atomic_file.h"

#include <QByteArray>
#include <QString>

namespace skyloupe {

// Replaces the file `path` of the state folder at once, as writeFileAtomically does, but never
// through a symbolic link: a link there (dangling, or put there by another program) would have the
// program write, and create folders, wherever it points. Throws std::runtime_error naming the file
// and why, a link included.
void writeStateFile(const QString& path, const QByteArray& contents, FilePermissions permissions,
                    FileDurability durability);

} // namespace skyloupe
