#pragma once

#include <QByteArray>
#include <QString>

namespace skyloupe {

// A certificate's SHA-256 fingerprint as "AB:CD:...": 32 bytes in upper-case hexadecimal pairs.
QString certificateFingerprint(const QByteArray& derCertificate);
// The same fingerprint in any spelling (lower case, with or without colons or blanks) as
// certificateFingerprint writes it; empty when it is not 32 bytes of hexadecimal.
QString normalisedFingerprint(const QString& text);

} // namespace skyloupe
