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

// A regular file opened for reading, or why it was not.
struct OpenedFile {
    FileContents::Status status = FileContents::Status::Missing; // Read: `fd` is open, and the caller closes it
    int fd = -1;
    qint64 size = 0;
    QString problem; // Refused: why, e.g. "it is not a regular file"
};

// Opens a regular file for reading. Devices, FIFOs, sockets and folders are refused without
// blocking and without reading from them: an endless source (/dev/zero) or one that never starts
// (a FIFO without a writer) can neither exhaust memory nor hang the program.
OpenedFile openRegularFile(const QString& path);

// Reads a whole regular file (see openRegularFile) of at most `maxBytes`.
FileContents readRegularFile(const QString& path, qint64 maxBytes);

} // namespace skyloupe
