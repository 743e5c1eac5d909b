/*
 * Tests the BMP reader and writer on generated pictures of each pixel format, on fixture files
 * with core, V5 and unusual bit-field headers, and on the exact bytes written. Conversion to 24
 * bits is checked pixel by pixel through the image_support.h helpers, which read rows as blue,
 * green, red. Damaged, cut-off, missing and non-regular sources must each end in an ImageError
 * whose message names the file and the reason. Fixture files are read from the source tree through
 * SKYLOUPE_SOURCE_DIR.
 */
#include "image_support.h"
#include "imaging/bmp_codec.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace skyloupe {
namespace {

using test::Rgb;

// Builds a width × height picture of the given format. Formats of 8 bits or fewer get a full
// palette in which entry i holds i, 255 - i and 3i. The 16-bit format gets 5-6-5 masks, which
// differ from the 5-5-5 default, so the round trip also tests that the masks survive.
Bitmap pictureOfFormat(PixelFormat format, int width, int height) {
    Bitmap bitmap(width, height, format);
    const int bits = bitsPerPixel(format);
    if (bits <= 8) {
        for (int i = 0; i < (1 << bits); ++i) {
            bitmap.palette().push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)});
        }
    }
    if (format == PixelFormat::Bits16) {
        bitmap.setMasks(Masks565);
    }
    // Bytes of real pixels in a row, rounded up: width 5 at 4 bits is 20 bits, so 3 bytes.
    const std::size_t rowBytes = (std::size_t(width) * bits + 7) / 8;
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // Bytes vary along a row and between rows (i * 31 + y * 17, wrapped to a byte), so
            // swapped or shifted rows would show.
            bitmap.row(y)[i] = std::uint8_t(i * 31 + std::size_t(y) * 17);
        }
        // Width 5 at 4 bits leaves spare = 24 - 20 = 4, and 0xFF << 4 keeps 0xF0, the high nibble,
        // because pixels are packed from the high bits down. The comparison after a round trip
        // then does not depend on what the codec does with bits beyond the picture.
        if (const int spare = int(rowBytes * 8) - width * bits; spare > 0) {
            bitmap.row(y)[rowBytes - 1] &= std::uint8_t(0xFF << spare); // unused bits of the last byte stay 0
        }
    }
    return bitmap;
}

TEST(BmpCodec, EveryFormatSurvivesTheRoundTrip) {
    for (PixelFormat format : {PixelFormat::Indexed1, PixelFormat::Indexed4, PixelFormat::Indexed8, PixelFormat::Bits16,
                               PixelFormat::Bgr24, PixelFormat::Bits32}) {
        // Widths 1, 3, 5 and 17 need different amounts of four-byte row padding and, below 8 bits,
        // leave last bytes only partly used.
        for (int width : {1, 3, 5, 17}) {
            const Bitmap original = pictureOfFormat(format, width, 3);
            const Bitmap decoded = decodeBmp(encodeBmp(original));
            EXPECT_TRUE(samePicture(original, decoded)) << bitsPerPixel(format) << " bits, width " << width;
            EXPECT_EQ(decoded.masks(), original.masks());
        }
    }
}

TEST(BmpCodec, ConvertsEveryFormatTo24Bits) {
    Bitmap indexed = pictureOfFormat(PixelFormat::Indexed8, 4, 1);
    // Palette entries are blue, green, red: index 2 holds {2, 253, 6}, which reads as red 6, green
    // 253, blue 2.
    indexed.row(0)[0] = 2;
    indexed.convertToBgr24();
    EXPECT_EQ(test::pixelAt(indexed, 0, 0), (Rgb{6, 253, 2}));

    Bitmap bits16(2, 1, PixelFormat::Bits16); // 5-5-5 by default
    bits16.row(0)[0] = 0x00;
    // Little-endian 0x7C00 sets all five bits of the 5-5-5 red field, which scales to 255; the
    // second pixel stays 0.
    bits16.row(0)[1] = 0x7C; // pure red
    bits16.convertToBgr24();
    EXPECT_EQ(test::pixelAt(bits16, 0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(test::pixelAt(bits16, 1, 0), (Rgb{0, 0, 0}));
}

TEST(BmpCodec, ReadsCoreHeadersAndTopDownBitFields) {
    Bitmap core = readBmpFile(QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/data/bmp/core-8bit.bmp"));
    ASSERT_EQ(core.format(), PixelFormat::Indexed8);
    core.convertToBgr24();
    EXPECT_EQ(test::pixelAt(core, 0, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(test::pixelAt(core, 1, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(test::pixelAt(core, 0, 1), (Rgb{255, 0, 0}));
    EXPECT_EQ(test::pixelAt(core, 1, 1), (Rgb{0, 255, 0}));

    Bitmap v5 = readBmpFile(QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/data/bmp/v5-565-topdown.bmp"));
    ASSERT_EQ(v5.format(), PixelFormat::Bits16);
    EXPECT_EQ(v5.masks(), Masks565);
    v5.convertToBgr24();
    EXPECT_EQ(test::pixelAt(v5, 0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(test::pixelAt(v5, 1, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(test::pixelAt(v5, 2, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(test::pixelAt(v5, 0, 1), (Rgb{255, 255, 255}));
    EXPECT_EQ(test::pixelAt(v5, 2, 1), (Rgb{131, 129, 131}));
}

TEST(BmpCodec, ScalesBitFieldsOfEveryWidthToEightBits) {
    // Red has 30 bits, green and blue one each.
    Bitmap wide = readBmpFile(QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/data/bmp/wide-bitfields.bmp"));
    ASSERT_EQ(wide.format(), PixelFormat::Bits32);
    wide.convertToBgr24();
    EXPECT_EQ(test::pixelAt(wide, 0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(test::pixelAt(wide, 1, 0), (Rgb{127, 0, 0}));
    EXPECT_EQ(test::pixelAt(wide, 2, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(test::pixelAt(wide, 3, 0), (Rgb{0, 0, 255}));
}

// Each damaged fixture must fail with an ImageError whose text holds both the expected reason
// fragment and the full path.
TEST(BmpCodec, DamagedFilesFailWithAReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"rle8.bmp", "Run-length compressed"},
        {"truncated.bmp", "cut off"},
        {"huge.bmp", "larger than 16384"},
        {"negative-width.bmp", "damaged (size -5"},
        {"zero-height.bmp", "damaged (size 4 × 0)"},
        {"palette-past-end.bmp", "palette runs past its end"},
        {"offset-outside.bmp", "outside the file"},
        {"overflow.bmp", "cut off"},
        {"bad-bitfields.bmp", "bit fields that are not supported"},
        {"header-cut.bmp", "cut off"},
        {"not-a-bmp.bmp", "not a BMP file"},
    };
    for (const auto& [file, reason] : cases) {
        const QString path = QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/data/bmp/") + QString::fromUtf8(file);
        try {
            readBmpFile(path);
            ADD_FAILURE() << file << " was read";
        } catch (const ImageError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(reason), std::string::npos) << file << ": " << message;
            EXPECT_NE(message.find(path.toStdString()), std::string::npos) << message;
        }
    }
}

TEST(BmpCodec, RefusesSourcesThatAreNotRegularFiles) {
    // /dev/zero never ends; a FIFO without a writer never starts.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("frames"));
    // The FIFO must be created or the test stops here. Because it has no writer, a read that
    // opened it would block, so the reader has to refuse it by its type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A device, a FIFO and a directory must each be refused, with a message that quotes the path
    // and then says what kind of source it is.
    for (const QString& path : {QStringLiteral("/dev/zero"), fifo, dir.path()}) {
        try {
            readBmpFile(path);
            ADD_FAILURE() << path.toStdString() << " was read";
        } catch (const ImageError& error) {
            EXPECT_NE(std::string(error.what()).find("'" + path.toStdString() + "' cannot be read as a picture: it is"),
                      std::string::npos)
                << error.what();
        }
    }
}

// Every prefix of a valid 4-bit file, from zero bytes up to one byte short of the whole, must
// throw ImageError; none may decode.
TEST(BmpCodec, EveryCutOfAValidFileFailsCleanly) {
    const QByteArray whole = encodeBmp(pictureOfFormat(PixelFormat::Indexed4, 7, 5));
    for (qsizetype length = 0; length < whole.size(); ++length) {
        EXPECT_THROW(decodeBmp(whole.left(length)), ImageError) << length;
    }
}

TEST(BmpCodec, WritesTheInfoHeaderLayoutByteForByte) {
    Bitmap bgr24(3, 2); // rows of 9 bytes, padded to 12
    const Rgb colors[2][3] = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{10, 11, 12}, {13, 14, 15}, {16, 17, 18}}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            test::setPixel(bgr24, x, y, colors[y][x]);
        }
    }
    Bitmap indexed4(3, 1, PixelFormat::Indexed4);
    indexed4.palette() = {{1, 2, 3}, {4, 5, 6}};
    // Three 4-bit pixels 0, 1, 1 packed high nibble first: 0x01 holds pixels 0 and 1, and the high
    // nibble of 0x10 holds pixel 2.
    indexed4.row(0)[0] = 0x01;
    indexed4.row(0)[1] = 0x10;
    Bitmap masked565(1, 1, PixelFormat::Bits16);
    masked565.setMasks(Masks565);
    // Little-endian 0xF800 fills the 5-6-5 red field, so the one pixel is full red.
    masked565.row(0)[1] = 0xF8;

    // Header sizes, traced: 24-bit rows of 9 bytes padded to 12 give 24 pixel bytes (0x18) after
    // the 54 header bytes (0x36), 78 bytes in all (0x4E). The 4-bit picture adds an 8-byte palette
    // of two entries, so its pixels start at 62 (0x3E). The 5-6-5 picture uses compression 3 and
    // adds 12 bytes of masks, so its pixels start at 66 (0x42). 0x0EC4 is 3780 pixels per metre.
    const std::pair<const Bitmap*, const char*> cases[] = {
        // File header, 40-byte info header (96 dpi), then the rows bottom-up in blue, green, red.
        {&bgr24, "424D 4E000000 00000000 36000000"
                 "28000000 03000000 02000000 0100 1800 00000000 18000000 C40E0000 C40E0000 00000000 00000000"
                 "0C0B0A 0F0E0D 121110 000000"
                 "030201 060504 090807 000000"},
        // The palette's entries after the header; the four-bit pixels packed high nibble first.
        {&indexed4, "424D 42000000 00000000 3E000000"
                    "28000000 03000000 01000000 0100 0400 00000000 04000000 C40E0000 C40E0000 02000000 00000000"
                    "01020300 04050600"
                    "01100000"},
        // Masks other than 5-5-5 follow the header as bit fields.
        {&masked565, "424D 46000000 00000000 42000000"
                     "28000000 01000000 01000000 0100 1000 03000000 04000000 C40E0000 C40E0000 00000000 00000000"
                     "00F80000 E0070000 1F000000"
                     "00F80000"},
    };
    for (const auto& [picture, bytes] : cases) {
        // Both sides go through hex with spaces, so a mismatch prints byte by byte.
        EXPECT_EQ(encodeBmp(*picture).toHex(' '), QByteArray::fromHex(bytes).toHex(' '))
            << bitsPerPixel(picture->format());
    }
}

TEST(BmpCodec, ReadsAndWritesThePlainLayout) {
    const QByteArray fixture = test::readFile(test::fourColoursFixturePath());
    const Bitmap read = decodeBmp(fixture);
    ASSERT_EQ(read.format(), PixelFormat::Bgr24);
    ASSERT_EQ(read.width(), 32);
    ASSERT_EQ(read.height(), 32);
    for (const test::QuadrantColor& quadrant : test::FourColoursQuadrants) {
        // Offsets −8 and +7 from each inside point reach the quadrant's first and last pixel, for
        // example (0, 0) and (15, 15) for the point at (8, 8). A flipped or shifted read would
        // therefore fail.
        for (const QPoint corner : {QPoint(-8, -8), QPoint(7, 7)}) {
            const QPoint at = quadrant.inside + corner;
            EXPECT_EQ(test::pixelAt(read, at.x(), at.y()), quadrant.color) << at.x() << "," << at.y();
        }
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frame.bmp"));
    // Writing the read picture back must reproduce the fixture file byte for byte.
    writeBmpFile(path, read);
    EXPECT_EQ(test::readFile(path), fixture);
}

TEST(BmpCodec, NamesAMissingFile) {
    QTemporaryDir dir;
    try {
        readBmpFile(dir.filePath(QStringLiteral("missing.bmp")));
        FAIL();
    } catch (const ImageError& error) {
        // The message must hold the file name and the system's reason for the failed open.
        EXPECT_NE(std::string(error.what()).find("missing.bmp': No such file"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace skyloupe
