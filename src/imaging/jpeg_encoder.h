#pragma once

#include "imaging/bitmap.h"

#include <QByteArray>

namespace skyloupe {

struct JpegOptions {
    int quality = 80;         // 0 to 100; 0 encodes as 1
    bool progressive = false; // libjpeg's standard progressive scan script
};

// Encodes a 24-bit picture as a three-component JFIF file with libjpeg: its defaults, quality with
// baseline tables, then progression when asked. Throws ImageError with libjpeg's message on failure.
QByteArray encodeJpeg(const Bitmap& bitmap, const JpegOptions& options);

} // namespace skyloupe
