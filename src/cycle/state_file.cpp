#include "cycle/state_file.h"

#include <QFile>

#include <stdexcept>
#include <sys/stat.h>

namespace skyloupe {

void writeStateFile(const QString& path, const QByteArray& contents, FilePermissions permissions,
                    FileDurability durability) {
    struct stat found {};
    if (::lstat(QFile::encodeName(path).constData(), &found) == 0 && S_ISLNK(found.st_mode)) {
        throw std::runtime_error(
            QStringLiteral("Cannot write '%1': it is a symbolic link, and the program writes its own files only "
                           "in its state folder; remove the link")
                .arg(path)
                .toStdString());
    }
    writeFileAtomically(path, contents, permissions, durability);
}

} // namespace skyloupe
