#include "imaging/bitmap.h"

#include <cstring>

#include <bit>

namespace skyloupe {

int bitsPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::Indexed1:
        return 1;
    case PixelFormat::Indexed4:
        return 4;
    case PixelFormat::Indexed8:
        return 8;
    case PixelFormat::Bits16:
        return 16;
    case PixelFormat::Bgr24:
        return 24;
    case PixelFormat::Bits32:
        return 32;
    }
    return 24;
}

std::size_t Bitmap::strideFor(int width, PixelFormat format) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel(format)) + 31) / 32 * 4;
}

Bitmap::Bitmap(int width, int height, PixelFormat format, Content content)
    : m_width(width), m_height(height), m_format(format) {
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide) {
        throw ImageError(QStringLiteral("A picture of %1 × %2 pixels is not supported (each side must be 1 to %3)")
                             .arg(width)
                             .arg(height)
                             .arg(MaxSide)
                             .toStdString());
    }
    m_stride = strideFor(width, format);
    if (content == Content::Black) {
        m_pixels.assign(m_stride * static_cast<std::size_t>(height), 0);
    } else {
        m_pixels.resize(m_stride * static_cast<std::size_t>(height));
    }
    if (format == PixelFormat::Bits16) {
        m_masks = Masks555;
    } else if (format == PixelFormat::Bits32) {
        m_masks = Masks888;
    }
}

namespace {

// Reads one channel out of a packed pixel and scales it to 0..255, whatever the channel's width (a
// 32-bit pixel may give one channel 30 bits).
class ChannelReader {
public:
    explicit ChannelReader(std::uint32_t mask)
        : m_mask(mask), m_shift(mask ? std::countr_zero(mask) : 0), m_max(mask ? mask >> m_shift : 0) {}
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (m_max == 0) {
            return 0;
        }
        return static_cast<std::uint8_t>(std::uint64_t((pixel & m_mask) >> m_shift) * 255u / m_max);
    }

private:
    std::uint32_t m_mask;
    int m_shift;
    std::uint32_t m_max;
};

} // namespace

void Bitmap::convertToBgr24() {
    if (m_format == PixelFormat::Bgr24 || isNull()) {
        return;
    }
    Bitmap converted(m_width, m_height, PixelFormat::Bgr24);
    const int bits = bitsPerPixel(m_format);
    const ChannelReader red(m_masks.red), green(m_masks.green), blue(m_masks.blue);
    for (int y = 0; y < m_height; ++y) {
        const std::uint8_t* in = row(y);
        std::uint8_t* out = converted.row(y);
        for (int x = 0; x < m_width; ++x, out += 3) {
            if (bits <= 8) {
                const int bitOffset = x * bits;
                const unsigned index = (in[bitOffset / 8] >> (8 - bits - bitOffset % 8)) & ((1u << bits) - 1);
                const PaletteColor color = index < m_palette.size() ? m_palette[index] : PaletteColor{};
                out[0] = color.blue;
                out[1] = color.green;
                out[2] = color.red;
            } else {
                const std::uint8_t* source = in + static_cast<std::size_t>(x) * static_cast<std::size_t>(bits / 8);
                std::uint32_t pixel = source[0] | (source[1] << 8);
                if (bits == 32) {
                    pixel |= static_cast<std::uint32_t>(source[2]) << 16 | static_cast<std::uint32_t>(source[3]) << 24;
                }
                out[0] = blue(pixel);
                out[1] = green(pixel);
                out[2] = red(pixel);
            }
        }
    }
    *this = std::move(converted);
}

bool samePicture(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.format() != b.format() || a.palette() != b.palette() ||
        a.masks() != b.masks()) {
        return false;
    }
    const std::size_t rowBytes = (std::size_t(a.width()) * bitsPerPixel(a.format()) + 7) / 8;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.row(y), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace skyloupe
