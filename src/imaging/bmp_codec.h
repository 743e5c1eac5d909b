#pragma once

#include "imaging/bitmap.h"

#include <QByteArray>
#include <QString>

namespace skyloupe {

// Reads a BMP file: core (12-byte), info (40-byte) and the later V2 to V5 headers; bottom-up and
// top-down rows; 1, 4 and 8 bits with a palette, 16 and 32 bits (plain or with bit fields), 24 bits.
// Anything else, and any malformed file, fails with an ImageError that says why; nothing is read
// outside the data and nothing is allocated beyond what the data can fill.
Bitmap decodeBmp(const QByteArray& data);
// As decodeBmp, from a file; errors name the file and the system's reason.
Bitmap readBmpFile(const QString& path);

// A standard uncompressed BMP (info header, bottom-up rows) in the picture's own pixel format.
QByteArray encodeBmp(const Bitmap& bitmap);
// Writes encodeBmp's bytes to `path`, replacing it atomically.
void writeBmpFile(const QString& path, const Bitmap& bitmap);

} // namespace skyloupe
