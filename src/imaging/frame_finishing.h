#pragma once

#include <QDateTime>
#include <QString>

namespace skyloupe {

class Bitmap;

// The finishing steps of FinishFrame without the writing: the frame at `sourcePath` with its effects
// and both texts. Sets DateStyle.Text to the date and time of `now`.
Bitmap finishPicture(const QString& sourcePath, const QDateTime& now);

// Writes a finished picture as FinishFrame does for `format` ("bmp" or "jpg") to `path`.
void writeFinishedPicture(Bitmap& bitmap, const QString& path, const QString& format);

// Turns a grabbed frame into the published picture: loads the BMP at `sourcePath`, applies the
// greyscale, negative and resize that ImageOptions select, draws TextStyle and then DateStyle (whose
// Text becomes the date and time of `now`, with ":" separators), and writes the result:
// - "bmp": as a BMP over `sourcePath` itself;
// - "jpg": as a JPEG at `outputPath` with ImageOptions' quality and progression;
// - anything else: nothing.
// Files are replaced atomically. Throws ImageError or std::runtime_error naming the file on failure.
void FinishFrame(const QString& sourcePath, const QString& outputPath, const QString& format,
                 const QDateTime& now = QDateTime::currentDateTime());

} // namespace skyloupe
