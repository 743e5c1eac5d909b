#pragma once

#include "imaging/bitmap.h"

#include <QByteArray>
#include <QString>

namespace skyloupe {

// Decodes a JPEG file's bytes into a 24-bit picture through libjpeg. Anything libjpeg does not read
// cleanly (an error, or a warning such as data cut off), and pictures above Bitmap::MaxSide on a
// side, fail with an ImageError that says why; libjpeg writes nothing to standard error.
Bitmap decodeJpeg(const QByteArray& data);
// As decodeJpeg, from a file; errors name the file and the system's reason.
Bitmap readJpegFile(const QString& path);

} // namespace skyloupe
