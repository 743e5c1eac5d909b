#include "imaging/jpeg_encoder.h"

#include "imaging/jpeg_errors.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace skyloupe {

namespace {

extern "C" void ignoreMessage(j_common_ptr, int) {}

// Plain C-style work only between setjmp and longjmp: no object here has a destructor to skip.
// Returns false with `errors.message` set when libjpeg fails; `output`/`outputSize` are malloc'ed.
bool compress(const Bitmap& bitmap, const JpegOptions& options, JpegErrors& errors, unsigned char** output,
              unsigned long* outputSize, JSAMPROW* rows) {
    jpeg_compress_struct codec;
    codec.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = leaveJpegOnError;
    errors.base.emit_message = ignoreMessage;
    if (setjmp(errors.escape)) {
        jpeg_destroy_compress(&codec);
        return false;
    }
    jpeg_create_compress(&codec);
    jpeg_mem_dest(&codec, output, outputSize);
    codec.image_width = static_cast<JDIMENSION>(bitmap.width());
    codec.image_height = static_cast<JDIMENSION>(bitmap.height());
    codec.input_components = 3;
    // Rows are blue, green, red; libjpeg-turbo takes them as they are and encodes as from RGB.
    codec.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, std::clamp(options.quality, 0, 100), TRUE);
    if (options.progressive) {
        jpeg_simple_progression(&codec);
    }
    jpeg_start_compress(&codec, TRUE);
    jpeg_write_scanlines(&codec, rows, static_cast<JDIMENSION>(bitmap.height()));
    jpeg_finish_compress(&codec);
    jpeg_destroy_compress(&codec);
    return true;
}

} // namespace

QByteArray encodeJpeg(const Bitmap& bitmap, const JpegOptions& options) {
    if (bitmap.format() != PixelFormat::Bgr24 || bitmap.isNull()) {
        throw ImageError("Only 24-bit pictures can be encoded as JPEG");
    }
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(bitmap.height()));
    for (int y = 0; y < bitmap.height(); ++y) {
        rows[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(bitmap.row(y));
    }
    JpegErrors errors{};
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    const bool done = compress(bitmap, options, errors, &output, &outputSize, rows.data());
    QByteArray jpeg;
    if (done) {
        jpeg = QByteArray(reinterpret_cast<const char*>(output), static_cast<qsizetype>(outputSize));
    }
    std::free(output);
    if (!done) {
        throw ImageError(std::string("The JPEG encoder failed: ") + errors.message);
    }
    return jpeg;
}

} // namespace skyloupe
