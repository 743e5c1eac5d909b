#include "core/ssh_key_file.h"

#include <QByteArray>
#include <QFile>

namespace skyloupe {

bool privateKeyHasPassphrase(const QString& path) {
    QFile file(path);
    // A key file is a few kilobytes; anything larger is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > qint64{64} * 1024) {
        return false;
    }
    const QByteArray text = file.readAll();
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

} // namespace skyloupe
