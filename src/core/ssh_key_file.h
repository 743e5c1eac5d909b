#pragma once

#include <QByteArray>
#include <QString>

namespace skyloupe {

// A key file is a few kilobytes (an RSA key of 16384 bits is about 12 KiB); anything larger is not one.
inline constexpr qint64 LargestSshKeyFile = qint64{64} * 1024;

// What reading an SSH private key file gave. Only a regular file of at most LargestSshKeyFile is
// read, without blocking on anything else: a FIFO, a device (/dev/zero) or a folder is refused.
struct SshKeyFileContents {
    enum class Status {
        Read,       // `text` holds the whole file
        Missing,    // there is no file at the path
        Unreadable, // it could not be opened or read; `problem` gives the system's words
        NotRegular, // a folder, FIFO, device or socket
        TooLarge,   // larger than LargestSshKeyFile
    };
    Status status = Status::Missing;
    QByteArray text;
    QString problem;
};
SshKeyFileContents readSshKeyFile(const QString& path);

// Whether the private key `text` is encrypted with a passphrase: an OpenSSH key whose cipher is not
// "none", or a PEM key marked as encrypted.
bool privateKeyTextHasPassphrase(const QByteArray& text);

// Whether the private key in `path` is encrypted with a passphrase. False for a file that
// readSshKeyFile does not read, or that is no key.
bool privateKeyHasPassphrase(const QString& path);

} // namespace skyloupe
