#include "core/ssh_key_file.h"

#include "core/file_reading.h"

#include <QFile>

#include <sys/stat.h>

namespace skyloupe {

SshKeyFileContents readSshKeyFile(const QString& path) {
    using Status = SshKeyFileContents::Status;
    FileContents contents = readRegularFile(path, LargestSshKeyFile);
    switch (contents.status) {
    case FileContents::Status::Read:
        return {Status::Read, std::move(contents.bytes), {}};
    case FileContents::Status::Missing:
        return {Status::Missing, {}, {}};
    case FileContents::Status::Refused:
        break;
    }
    // Why it was refused; stat() neither opens nor blocks.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            return {Status::NotRegular, {}, {}};
        }
        if (info.st_size > LargestSshKeyFile) {
            return {Status::TooLarge, {}, {}};
        }
    }
    return {Status::Unreadable, {}, contents.problem};
}

bool privateKeyTextHasPassphrase(const QByteArray& text) {
    const QByteArray openSshBegin = QByteArrayLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
    const qsizetype begin = text.indexOf(openSshBegin);
    if (begin < 0) {
        // PEM: "Proc-Type: 4,ENCRYPTED" in a traditional key, or an encrypted PKCS #8 one.
        return text.contains("ENCRYPTED");
    }
    const qsizetype bodyStart = begin + openSshBegin.size();
    const qsizetype end = text.indexOf("-----END", bodyStart);
    const QByteArray body = QByteArray::fromBase64(text.mid(bodyStart, end < 0 ? -1 : end - bodyStart));
    // "openssh-key-v1", a NUL, then the cipher's name as a length and its bytes.
    const QByteArray magic = QByteArrayLiteral("openssh-key-v1");
    const qsizetype lengthAt = magic.size() + 1;
    if (!body.startsWith(magic) || body.size() < lengthAt + 4) {
        return false;
    }
    const auto byte = [&](qsizetype i) { return quint32(quint8(body.at(lengthAt + i))); };
    const quint32 length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    return body.mid(lengthAt + 4, qsizetype(length)) != "none";
}

bool privateKeyHasPassphrase(const QString& path) {
    const SshKeyFileContents contents = readSshKeyFile(path);
    return contents.status == SshKeyFileContents::Status::Read && privateKeyTextHasPassphrase(contents.text);
}

} // namespace skyloupe
