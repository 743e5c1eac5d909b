#include "imaging/jpeg_decoder.h"

#include "core/file_reading.h"
#include "imaging/jpeg_errors.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace skyloupe {

namespace {

// A warning means damaged data (cut off, bad Huffman codes) that libjpeg would paint grey: the
// picture is refused as for an error. Trace messages (levels 1 and up) are dropped.
extern "C" void stopDecodingOnWarning(j_common_ptr codec, int level) {
    if (level < 0) {
        leaveJpegOnError(codec);
    }
}

void useJpegErrors(jpeg_decompress_struct& codec, JpegErrors& errors) {
    codec.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = leaveJpegOnError;
    errors.base.emit_message = stopDecodingOnWarning;
}

// Plain C-style work only between setjmp and longjmp in the two functions below: no object in them
// has a destructor to skip. Each returns false with `errors.message` set when libjpeg fails.

bool readSize(const QByteArray& data, JpegErrors& errors, JDIMENSION* width, JDIMENSION* height) {
    jpeg_decompress_struct codec;
    useJpegErrors(codec, errors);
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&codec);
        return false;
    }
    jpeg_create_decompress(&codec);
    jpeg_mem_src(&codec, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&codec, TRUE);
    *width = codec.image_width;
    *height = codec.image_height;
    jpeg_destroy_decompress(&codec);
    return true;
}

// Decodes into `rows`, one per line of the picture whose size readSize gave.
bool decompress(const QByteArray& data, JpegErrors& errors, JSAMPROW* rows) {
    jpeg_decompress_struct codec;
    useJpegErrors(codec, errors);
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&codec);
        return false;
    }
    jpeg_create_decompress(&codec);
    jpeg_mem_src(&codec, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&codec, TRUE);
    // Rows of blue, green, red, as a 24-bit Bitmap holds them; grey and CMYK pictures are expanded.
    codec.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&codec);
    while (codec.output_scanline < codec.output_height) {
        jpeg_read_scanlines(&codec, rows + codec.output_scanline, codec.output_height - codec.output_scanline);
    }
    jpeg_finish_decompress(&codec);
    jpeg_destroy_decompress(&codec);
    return true;
}

[[noreturn]] void refuseJpeg(const QString& reason) {
    throw ImageError(reason.toStdString());
}

} // namespace

Bitmap decodeJpeg(const QByteArray& data) {
    JpegErrors errors{};
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    if (!readSize(data, errors, &width, &height)) {
        refuseJpeg(QStringLiteral("The JPEG file cannot be read: %1").arg(QString::fromUtf8(errors.message)));
    }
    if (width < 1 || height < 1 || width > Bitmap::MaxSide || height > Bitmap::MaxSide) {
        refuseJpeg(QStringLiteral("The JPEG picture is %1 × %2 pixels; at most %3 on a side are read")
                       .arg(width)
                       .arg(height)
                       .arg(Bitmap::MaxSide));
    }
    Bitmap bitmap(static_cast<int>(width), static_cast<int>(height), PixelFormat::Bgr24, Bitmap::Content::Unset);
    std::vector<JSAMPROW> rows(height);
    for (int y = 0; y < bitmap.height(); ++y) {
        rows[static_cast<std::size_t>(y)] = bitmap.row(y);
    }
    if (!decompress(data, errors, rows.data())) {
        refuseJpeg(QStringLiteral("The JPEG file cannot be read: %1").arg(QString::fromUtf8(errors.message)));
    }
    return bitmap;
}

Bitmap readJpegFile(const QString& path) {
    // Even a JPEG of the largest picture read, at the highest quality, is far below this.
    constexpr qint64 MaxFileBytes = qint64(Bitmap::MaxSide) * Bitmap::MaxSide * 4 + 65536;
    const FileContents contents = readRegularFile(path, MaxFileBytes);
    if (contents.status == FileContents::Status::Missing) {
        refuseJpeg(QStringLiteral("Cannot open '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(ENOENT))));
    }
    if (contents.status == FileContents::Status::Refused) {
        refuseJpeg(QStringLiteral("'%1' cannot be read as a picture: %2").arg(path, contents.problem));
    }
    try {
        return decodeJpeg(contents.bytes);
    } catch (const ImageError& error) {
        refuseJpeg(QStringLiteral("'%1': %2").arg(path, QString::fromUtf8(error.what())));
    }
}

} // namespace skyloupe
