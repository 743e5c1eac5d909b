#include "core/certificate_fingerprint.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace skyloupe {

QString certificateFingerprint(const QByteArray& derCertificate) {
    return QString::fromLatin1(
        QCryptographicHash::hash(derCertificate, QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString normalisedFingerprint(const QString& text) {
    QString hex = text.toUpper();
    hex.remove(QRegularExpression(QStringLiteral("[:\\s]")));
    static const QRegularExpression sha256(QStringLiteral("^[0-9A-F]{64}$"));
    if (!sha256.match(hex).hasMatch()) {
        return {};
    }
    return QString::fromLatin1(QByteArray::fromHex(hex.toLatin1()).toHex(':').toUpper());
}

} // namespace skyloupe
