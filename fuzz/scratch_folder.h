#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace skyloupe::fuzz {

// A folder of a target's own for the files it hands to a reader: in $TMPDIR when that is set (the
// fuzz script points it at memory), else in /dev/shm, else in the system's temporary folder. Removed
// when the target ends normally.
class ScratchFolder {
public:
    ScratchFolder() : m_dir(QDir(base()).filePath(QStringLiteral("skyloupe-fuzz-XXXXXX"))) {
        if (!m_dir.isValid()) {
            std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(base()));
            std::abort();
        }
    }

    // Empties the folder, then writes `contents` as the file `name` in it; returns the file's path.
    QString write(const QString& name, const QByteArray& contents) {
        QDir dir(m_dir.path());
        for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            dir.remove(entry);
        }
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::abort();
        }
        return path;
    }

private:
    static QString base() {
        const QString temp = qEnvironmentVariable("TMPDIR");
        if (!temp.isEmpty()) {
            return temp;
        }
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    }

    QTemporaryDir m_dir;
};

} // namespace skyloupe::fuzz
