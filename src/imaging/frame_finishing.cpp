#include "imaging/frame_finishing.h"

#include "core/atomic_file.h"
#include "core/datetime_text.h"
#include "core/zmienne.h"
#include "imaging/bmp_codec.h"
#include "imaging/imageprocess.h"
#include "imaging/jpeg_encoder.h"

namespace skyloupe {

Bitmap finishPicture(const QString& sourcePath, const QDateTime& now) {
    Bitmap bitmap = readBmpFile(sourcePath);
    // Greyscale and negative work on each pixel alone, and the resize only picks pixels, so a picture
    // that shrinks can be resized first: the same result from fewer pixels.
    const bool resizeFirst = ImageOptions.resize && std::int64_t(ImageOptions.resizeWidth) * ImageOptions.resizeHeight <
                                                        std::int64_t(bitmap.width()) * bitmap.height();
    if (resizeFirst) {
        ResizeBitmap(bitmap, ImageOptions.resizeWidth, ImageOptions.resizeHeight);
    }
    if (ImageOptions.greyscale) {
        MakeGreyscale(bitmap);
    }
    if (ImageOptions.negative) {
        MakeNegative(bitmap);
    }
    if (ImageOptions.resize && !resizeFirst) {
        ResizeBitmap(bitmap, ImageOptions.resizeWidth, ImageOptions.resizeHeight);
    }
    DrawOverlayText(TextStyle, bitmap);
    DateStyle.Text = dateTimeText(now, ClockSeparator);
    DrawOverlayText(DateStyle, bitmap);
    return bitmap;
}

void writeFinishedPicture(Bitmap& bitmap, const QString& path, const QString& format) {
    if (format == QLatin1String("bmp")) {
        writeBmpFile(path, bitmap);
    } else if (format == QLatin1String("jpg")) {
        bitmap.convertToBgr24();
        const QByteArray jpeg = encodeJpeg(bitmap, {ImageOptions.jpegQuality, ImageOptions.jpegProgressive});
        writeFileAtomically(path, jpeg, FilePermissions::Ordinary, FileDurability::Replace);
    }
}

void FinishFrame(const QString& sourcePath, const QString& outputPath, const QString& format, const QDateTime& now) {
    Bitmap bitmap = finishPicture(sourcePath, now);
    writeFinishedPicture(bitmap, format == QLatin1String("bmp") ? sourcePath : outputPath, format);
}

} // namespace skyloupe
