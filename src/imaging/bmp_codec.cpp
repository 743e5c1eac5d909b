#include "imaging/bmp_codec.h"

#include "core/atomic_file.h"
#include "core/file_reading.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace skyloupe {

namespace {

constexpr std::uint32_t FileHeaderSize = 14;
constexpr std::uint32_t InfoHeaderSize = 40;
constexpr std::uint32_t CoreHeaderSize = 12;

enum Compression : std::uint32_t { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, Jpeg = 4, Png = 5, AlphaBitFields = 6 };

[[noreturn]] void fail(const QString& reason) {
    throw ImageError(reason.toStdString());
}

class Reader {
public:
    explicit Reader(const QByteArray& data)
        : m_data(reinterpret_cast<const std::uint8_t*>(data.constData())),
          m_size(static_cast<std::size_t>(data.size())) {}
    std::size_t size() const { return m_size; }
    bool has(std::size_t offset, std::size_t count) const { return offset <= m_size && count <= m_size - offset; }
    std::uint16_t u16(std::size_t offset) const {
        need(offset, 2);
        return static_cast<std::uint16_t>(m_data[offset] | m_data[offset + 1] << 8);
    }
    std::uint32_t u32(std::size_t offset) const {
        need(offset, 4);
        return static_cast<std::uint32_t>(m_data[offset]) | static_cast<std::uint32_t>(m_data[offset + 1]) << 8 |
               static_cast<std::uint32_t>(m_data[offset + 2]) << 16 |
               static_cast<std::uint32_t>(m_data[offset + 3]) << 24;
    }
    std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
    const std::uint8_t* at(std::size_t offset) const { return m_data + offset; }

private:
    void need(std::size_t offset, std::size_t count) const {
        if (!has(offset, count)) {
            fail(QStringLiteral("The BMP file is cut off"));
        }
    }
    const std::uint8_t* m_data;
    std::size_t m_size;
};

bool isContiguous(std::uint32_t mask) {
    if (mask == 0) {
        return false;
    }
    const std::uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

void checkMasks(const ChannelMasks& masks, int bits) {
    const std::uint32_t limit = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    for (std::uint32_t mask : {masks.red, masks.green, masks.blue}) {
        if (!isContiguous(mask) || (mask & ~limit) != 0) {
            fail(QStringLiteral("The BMP file has colour bit fields that are not supported"));
        }
    }
    if ((masks.red & masks.green) || (masks.red & masks.blue) || (masks.green & masks.blue)) {
        fail(QStringLiteral("The BMP file has overlapping colour bit fields"));
    }
}

PixelFormat formatFor(int bits) {
    switch (bits) {
    case 1:
        return PixelFormat::Indexed1;
    case 4:
        return PixelFormat::Indexed4;
    case 8:
        return PixelFormat::Indexed8;
    case 16:
        return PixelFormat::Bits16;
    case 24:
        return PixelFormat::Bgr24;
    case 32:
        return PixelFormat::Bits32;
    default:
        fail(QStringLiteral("BMP files with %1 bits per pixel are not supported").arg(bits));
    }
}

} // namespace

Bitmap decodeBmp(const QByteArray& data) {
    const Reader in(data);
    if (!in.has(0, FileHeaderSize) || in.at(0)[0] != 'B' || in.at(0)[1] != 'M') {
        fail(QStringLiteral("This is not a BMP file"));
    }
    const std::uint32_t pixelOffset = in.u32(10);
    const std::uint32_t headerSize = in.u32(FileHeaderSize);
    const bool isCore = headerSize == CoreHeaderSize;
    if (!isCore && headerSize != InfoHeaderSize && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124) {
        fail(QStringLiteral("BMP files with a %1-byte header are not supported").arg(headerSize));
    }
    if (!in.has(FileHeaderSize, headerSize)) {
        fail(QStringLiteral("The BMP file is cut off"));
    }

    std::int64_t width = 0;
    std::int64_t height = 0;
    int bits = 0;
    std::uint32_t compression = Rgb;
    std::uint32_t colorsUsed = 0;
    const std::size_t h = FileHeaderSize;
    if (isCore) {
        width = in.u16(h + 4);
        height = in.u16(h + 6);
        bits = in.u16(h + 10);
    } else {
        width = in.i32(h + 4);
        height = in.i32(h + 8);
        bits = in.u16(h + 14);
        compression = in.u32(h + 16);
        colorsUsed = in.u32(h + 32);
    }
    const std::uint16_t planes = in.u16(h + (isCore ? 8 : 12));
    if (planes != 1) {
        fail(QStringLiteral("The BMP file is damaged (%1 colour planes)").arg(planes));
    }
    const bool topDown = height < 0;
    height = topDown ? -height : height;
    if (width < 1 || height < 1) {
        fail(QStringLiteral("The BMP file is damaged (size %1 × %2)").arg(width).arg(topDown ? -height : height));
    }
    if (width > Bitmap::MaxSide || height > Bitmap::MaxSide) {
        fail(QStringLiteral("BMP pictures larger than %1 × %1 pixels are not supported (this one is %2 × %3)")
                 .arg(Bitmap::MaxSide)
                 .arg(width)
                 .arg(height));
    }
    switch (compression) {
    case Rgb:
    case BitFields:
    case AlphaBitFields:
        break;
    case Rle8:
    case Rle4:
        fail(QStringLiteral("Run-length compressed BMP files are not supported"));
    default:
        fail(QStringLiteral("Compressed BMP files (compression %1) are not supported").arg(compression));
    }
    const PixelFormat format = formatFor(bits);
    if (compression != Rgb && bits != 16 && bits != 32) {
        fail(QStringLiteral("The BMP file is damaged (bit fields with %1 bits per pixel)").arg(bits));
    }
    if (topDown && isCore) {
        fail(QStringLiteral("The BMP file is damaged (negative height)"));
    }

    std::size_t afterHeader = FileHeaderSize + headerSize;
    ChannelMasks masks = bits == 16 ? Masks555 : Masks888;
    if (compression != Rgb) {
        // An info header keeps its masks right after it; the later headers hold them inside.
        const std::size_t maskOffset = FileHeaderSize + InfoHeaderSize;
        masks = {in.u32(maskOffset), in.u32(maskOffset + 4), in.u32(maskOffset + 8)};
        if (headerSize == InfoHeaderSize) {
            afterHeader += compression == AlphaBitFields ? 16 : 12;
        }
        checkMasks(masks, bits);
    }

    std::vector<PaletteColor> palette;
    if (bits <= 8) {
        const std::uint32_t maxColors = 1u << bits;
        const std::uint32_t count = colorsUsed == 0 ? maxColors : colorsUsed;
        if (count > maxColors) {
            fail(QStringLiteral("The BMP file is damaged (a palette of %1 colours for %2 bits per pixel)")
                     .arg(count)
                     .arg(bits));
        }
        const std::size_t entrySize = isCore ? 3 : 4;
        if (!in.has(afterHeader, count * entrySize) || afterHeader + count * entrySize > pixelOffset) {
            fail(QStringLiteral("The BMP file is damaged (its palette runs past its end)"));
        }
        palette.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = in.at(afterHeader + i * entrySize);
            palette[i] = PaletteColor{entry[0], entry[1], entry[2]};
        }
        afterHeader += count * entrySize;
    }

    if (pixelOffset < afterHeader || pixelOffset > in.size()) {
        fail(
            QStringLiteral("The BMP file is damaged (its pixel data starts at %1, outside the file)").arg(pixelOffset));
    }
    // Check that the file holds every row before anything of the picture's size is allocated.
    const std::size_t stride = Bitmap::strideFor(static_cast<int>(width), format);
    const std::size_t rows = static_cast<std::size_t>(height);
    // The last row may lack its padding in files written by some programs.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8;
    const std::size_t needed = stride * (rows - 1) + rowBytes;
    if (!in.has(pixelOffset, needed)) {
        fail(QStringLiteral("The BMP file is cut off (%1 bytes of pixel data are missing)")
                 .arg(needed - (in.size() - pixelOffset)));
    }
    Bitmap bitmap(static_cast<int>(width), static_cast<int>(height), format, Bitmap::Content::Unset);
    bitmap.palette() = std::move(palette);
    if (bits == 16 || bits == 32) {
        bitmap.setMasks(masks);
    }
    for (std::size_t fileRow = 0; fileRow < rows; ++fileRow) {
        const int y = static_cast<int>(topDown ? fileRow : rows - 1 - fileRow);
        if (fileRow + 1 < rows || in.has(pixelOffset + fileRow * stride, stride)) {
            std::memcpy(bitmap.row(y), in.at(pixelOffset + fileRow * stride), stride);
        } else {
            std::memcpy(bitmap.row(y), in.at(pixelOffset + fileRow * stride), rowBytes);
            std::memset(bitmap.row(y) + rowBytes, 0, stride - rowBytes);
        }
    }
    return bitmap;
}

Bitmap readBmpFile(const QString& path) {
    // A BMP within the size limit is far below this; a larger file is refused before it is read.
    constexpr qint64 MaxFileBytes = qint64(Bitmap::MaxSide) * Bitmap::MaxSide * 4 + 65536;
    // Read, not mapped: a file that another program shortens while it is read must not end the program.
    const FileContents contents = readRegularFile(path, MaxFileBytes);
    if (contents.status == FileContents::Status::Missing) {
        fail(QStringLiteral("Cannot open '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(ENOENT))));
    }
    if (contents.status == FileContents::Status::Refused) {
        fail(QStringLiteral("'%1' cannot be read as a picture: %2").arg(path, contents.problem));
    }
    const QByteArray& data = contents.bytes;
    try {
        return decodeBmp(data);
    } catch (const ImageError& error) {
        fail(QStringLiteral("'%1': %2").arg(path, QString::fromUtf8(error.what())));
    }
}

namespace {

void put16(QByteArray& out, std::size_t offset, std::uint16_t value) {
    char* at = out.data() + offset;
    at[0] = static_cast<char>(value & 0xFF);
    at[1] = static_cast<char>(value >> 8);
}

void put32(QByteArray& out, std::size_t offset, std::uint32_t value) {
    char* at = out.data() + offset;
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

} // namespace

QByteArray encodeBmp(const Bitmap& bitmap) {
    if (bitmap.isNull()) {
        fail(QStringLiteral("There is no picture to write"));
    }
    const int bits = bitsPerPixel(bitmap.format());
    const bool plainMasks = (bits == 16 && bitmap.masks() == Masks555) || (bits == 32 && bitmap.masks() == Masks888);
    const bool withMasks = bits >= 16 && bits != 24 && !plainMasks;
    const std::size_t paletteBytes = bits <= 8 ? bitmap.palette().size() * 4 : 0;
    const std::size_t pixelOffset = FileHeaderSize + InfoHeaderSize + (withMasks ? 12 : 0) + paletteBytes;
    const std::size_t imageBytes = bitmap.stride() * static_cast<std::size_t>(bitmap.height());

    QByteArray out(static_cast<qsizetype>(pixelOffset + imageBytes), '\0');
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<std::uint32_t>(out.size()));
    put32(out, 10, static_cast<std::uint32_t>(pixelOffset));
    const std::size_t h = FileHeaderSize;
    put32(out, h, InfoHeaderSize);
    put32(out, h + 4, static_cast<std::uint32_t>(bitmap.width()));
    put32(out, h + 8, static_cast<std::uint32_t>(bitmap.height()));
    put16(out, h + 12, 1);
    put16(out, h + 14, static_cast<std::uint16_t>(bits));
    put32(out, h + 16, withMasks ? BitFields : Rgb);
    put32(out, h + 20, static_cast<std::uint32_t>(imageBytes));
    put32(out, h + 24, 3780); // 96 dpi
    put32(out, h + 28, 3780);
    put32(out, h + 32, bits <= 8 ? static_cast<std::uint32_t>(bitmap.palette().size()) : 0);
    std::size_t offset = h + InfoHeaderSize;
    if (withMasks) {
        put32(out, offset, bitmap.masks().red);
        put32(out, offset + 4, bitmap.masks().green);
        put32(out, offset + 8, bitmap.masks().blue);
        offset += 12;
    }
    if (bits <= 8) {
        for (const PaletteColor& color : bitmap.palette()) {
            char* entry = out.data() + offset;
            entry[0] = static_cast<char>(color.blue);
            entry[1] = static_cast<char>(color.green);
            entry[2] = static_cast<char>(color.red);
            offset += 4;
        }
    }
    char* pixels = out.data() + pixelOffset;
    for (int y = bitmap.height() - 1; y >= 0; --y, pixels += bitmap.stride()) {
        std::memcpy(pixels, bitmap.row(y), bitmap.stride());
    }
    return out;
}

void writeBmpFile(const QString& path, const Bitmap& bitmap) {
    writeFileAtomically(path, encodeBmp(bitmap), FilePermissions::Ordinary, FileDurability::Replace);
}

} // namespace skyloupe
