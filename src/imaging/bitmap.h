#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace skyloupe {

// Raised by picture operations with a message for the user.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class PixelFormat {
    Indexed1, // 1 bit per pixel, palette
    Indexed4, // 4 bits per pixel, palette
    Indexed8, // 8 bits per pixel, palette
    Bits16,   // 16 bits per pixel, channels given by the masks (5-5-5 or 5-6-5, ...)
    Bgr24,    // 3 bytes per pixel: blue, green, red
    Bits32,   // 32 bits per pixel, channels given by the masks
};

int bitsPerPixel(PixelFormat format);

// Channel masks of a 16- or 32-bit pixel, read as a little-endian number.
struct ChannelMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    bool operator==(const ChannelMasks&) const = default;
};

inline constexpr ChannelMasks Masks555{0x7C00, 0x03E0, 0x001F};
inline constexpr ChannelMasks Masks565{0xF800, 0x07E0, 0x001F};
inline constexpr ChannelMasks Masks888{0x00FF0000, 0x0000FF00, 0x000000FF};

// A palette entry as a BMP file stores it.
struct PaletteColor {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    bool operator==(const PaletteColor&) const = default;
};

// Leaves new elements uninitialised, so that a picture about to be overwritten is not cleared first.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitialisedAllocator<U>; };
    using std::allocator<T>::allocator;
    template <typename U> void construct(U* place) noexcept { ::new (static_cast<void*>(place)) U; }
    template <typename U, typename... Arguments> void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

// A picture in memory: rows from top to bottom, each padded to a multiple of four bytes as a BMP
// row is. 24-bit rows hold blue, green, red for each pixel; the padding is never read as pixels.
class Bitmap final {
public:
    // The largest picture accepted from a file or a resize, on each axis.
    static constexpr int MaxSide = 16384;

    Bitmap() = default;
    enum class Content { Black, Unset };
    // A black picture, or one whose bytes the caller is about to set (Unset). Throws ImageError when
    // a side is below 1 or above MaxSide.
    Bitmap(int width, int height, PixelFormat format = PixelFormat::Bgr24, Content content = Content::Black);

    int width() const { return m_width; }
    int height() const { return m_height; }
    PixelFormat format() const { return m_format; }
    bool isNull() const { return m_width == 0; }
    std::size_t stride() const { return m_stride; }

    std::uint8_t* row(int y) { return m_pixels.data() + static_cast<std::size_t>(y) * m_stride; }
    const std::uint8_t* row(int y) const { return m_pixels.data() + static_cast<std::size_t>(y) * m_stride; }
    std::uint8_t* bits() { return m_pixels.data(); }
    const std::uint8_t* bits() const { return m_pixels.data(); }

    // Indexed formats: the colours; an index past the palette's end reads as black.
    std::vector<PaletteColor>& palette() { return m_palette; }
    const std::vector<PaletteColor>& palette() const { return m_palette; }
    // 16- and 32-bit formats: where each channel sits in a pixel.
    const ChannelMasks& masks() const { return m_masks; }
    void setMasks(const ChannelMasks& masks) { m_masks = masks; }

    // Converts the picture to 24 bits per pixel in place (palettes expanded); a 24-bit picture is kept.
    void convertToBgr24();

    static std::size_t strideFor(int width, PixelFormat format);

private:
    int m_width = 0;
    int m_height = 0;
    PixelFormat m_format = PixelFormat::Bgr24;
    std::size_t m_stride = 0;
    std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>> m_pixels;
    std::vector<PaletteColor> m_palette;
    ChannelMasks m_masks;
};

// Same size, format, palette, channel masks and pixels; the padding at the end of each row is not compared.
bool samePicture(const Bitmap& a, const Bitmap& b);

} // namespace skyloupe
