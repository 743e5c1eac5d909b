#include "imaging/frame_finishing.h"

#include "core/atomic_file.h"
#include "core/datetime_text.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/picture_effects.h"

namespace skyloupe {

FinishOptions finishOptions(const Settings& settings) {
    return {settings.image, settings.text, settings.date};
}

Bitmap finishPicture(Bitmap bitmap, const FinishOptions& options, const QDateTime& now) {
    const ImageSettings& image = options.image;
    // Greyscale and negative work on each pixel alone, and the resize only picks pixels, so a picture
    // that shrinks can be resized first: the same result from fewer pixels.
    const bool resizeFirst = image.resize && std::int64_t(image.resizeWidth) * image.resizeHeight <
                                                 std::int64_t(bitmap.width()) * bitmap.height();
    if (resizeFirst) {
        resizeBitmap(bitmap, image.resizeWidth, image.resizeHeight);
    }
    if (image.greyscale) {
        makeGreyscale(bitmap);
    }
    if (image.negative) {
        makeNegative(bitmap);
    }
    if (image.resize && !resizeFirst) {
        resizeBitmap(bitmap, image.resizeWidth, image.resizeHeight);
    }
    drawOverlayText(options.text, bitmap);
    OverlayTextStyle date = options.date;
    date.text = dateTimeText(now, ClockSeparator);
    drawOverlayText(date, bitmap);
    return bitmap;
}

Bitmap finishPicture(const QString& sourcePath, const QDateTime& now, const FinishOptions& options) {
    return finishPicture(readBmpFile(sourcePath), options, now);
}

QByteArray encodeFinishedPicture(Bitmap& bitmap, const QString& format, const ImageSettings& image) {
    if (format == QLatin1String("bmp")) {
        return encodeBmp(bitmap);
    }
    if (format == QLatin1String("jpg")) {
        bitmap.convertToBgr24();
        return encodeJpeg(bitmap, {image.jpegQuality, image.jpegProgressive});
    }
    return {};
}

void writeFinishedPicture(Bitmap& bitmap, const QString& path, const QString& format, const ImageSettings& image) {
    if (format == QLatin1String("bmp") || format == QLatin1String("jpg")) {
        writeFileAtomically(path, encodeFinishedPicture(bitmap, format, image), FilePermissions::Ordinary,
                            FileDurability::Replace);
    }
}

void finishFrame(const QString& sourcePath, const QString& outputPath, const QString& format, const QDateTime& now,
                 const FinishOptions& options) {
    Bitmap bitmap = finishPicture(sourcePath, now, options);
    writeFinishedPicture(bitmap, format == QLatin1String("bmp") ? sourcePath : outputPath, format, options.image);
}

} // namespace skyloupe
