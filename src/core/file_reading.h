#pragma once

#include <QByteArray>
#include <QString>

namespace skyloupe {

// What reading a file gave.
struct FileContents {
    enum class Status {
        Read,    // `bytes` holds the whole file
        Missing, // there is no file at the path
        Refused, // `problem` says why: not a regular file, too large, no permission, a read error
    };
    Status status = Status::Missing;
    QByteArray bytes;
    QString problem;
};

// Reads a whole regular file of at most `maxBytes`. Devices, FIFOs, sockets and folders are refused
// without blocking and without reading from them: an endless source (/dev/zero) or one that never
// starts (a FIFO without a writer) can neither exhaust memory nor hang the program.
FileContents readRegularFile(const QString& path, qint64 maxBytes);

} // namespace skyloupe
