// The BMP reader on any bytes: it either fails with an ImageError or gives a picture that the
// program can convert and that encodes and decodes to itself.
#include "imaging/bmp_codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace skyloupe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    Bitmap picture;
    try {
        picture = decodeBmp(bytes);
    } catch (const ImageError&) {
        return 0;
    }
    if (picture.isNull() || picture.width() > Bitmap::MaxSide || picture.height() > Bitmap::MaxSide) {
        std::fprintf(stderr, "decodeBmp gave a picture of %d x %d\n", picture.width(), picture.height());
        std::abort();
    }
    // A picture the reader accepted must also pass through the writer unchanged.
    try {
        if (!samePicture(decodeBmp(encodeBmp(picture)), picture)) {
            std::fprintf(stderr, "the picture changed when written and read again\n");
            std::abort();
        }
    } catch (const ImageError& error) {
        std::fprintf(stderr, "the written picture could not be read again: %s\n", error.what());
        std::abort();
    }
    picture.convertToBgr24();
    return 0;
}
