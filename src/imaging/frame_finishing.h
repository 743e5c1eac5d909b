#pragma once

#include "core/settings.h"
#include "imaging/bitmap.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace skyloupe {

// What finishing a frame uses: the image settings and the two overlays, as a value. The date's text
// is not used: the date and time of the finishing are drawn.
struct FinishOptions {
    ImageSettings image;
    OverlayTextStyle text;
    OverlayTextStyle date;
};

// The finishing options of `settings`.
FinishOptions finishOptions(const Settings& settings);

// The finishing steps of finishFrame without the reading and writing: `bitmap` with its effects and
// both texts, the date and time of `now` as the date's text.
Bitmap finishPicture(Bitmap bitmap, const FinishOptions& options, const QDateTime& now);
// The same for the frame in the BMP file at `sourcePath`.
Bitmap finishPicture(const QString& sourcePath, const QDateTime& now, const FinishOptions& options);

// A finished picture's file contents for `format` ("bmp" or "jpg"; empty for anything else), a JPEG
// with the quality and progression of `image`.
QByteArray encodeFinishedPicture(Bitmap& bitmap, const QString& format, const ImageSettings& image);

// Writes a finished picture as finishFrame does for `format` ("bmp" or "jpg") to `path`, a JPEG
// with the quality and progression of `image`.
void writeFinishedPicture(Bitmap& bitmap, const QString& path, const QString& format, const ImageSettings& image);

// Turns a grabbed frame into the published picture: loads the BMP at `sourcePath`, applies the
// greyscale, negative and resize that the options select, draws the free text and then the date
// (the date and time of `now`, with ":" separators), and writes the result:
// - "bmp": as a BMP over `sourcePath` itself;
// - "jpg": as a JPEG at `outputPath` with the options' quality and progression;
// - anything else: nothing.
// Files are replaced atomically. Throws ImageError or std::runtime_error naming the file on failure.
void finishFrame(const QString& sourcePath, const QString& outputPath, const QString& format, const QDateTime& now,
                 const FinishOptions& options);

} // namespace skyloupe
