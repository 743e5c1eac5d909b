/*
 * Tests the JPEG encoder's options and finishFrame, which takes a frame stored as BMP and, by the
 * format it is given, either rewrites that file as BMP or writes a JPEG at the output path. Along
 * the way it applies greyscale, negative, resize and the text and date overlays from the settings.
 * Before each test the fixture writes a 320 × 240 pattern to temp.bmp in a temporary folder and
 * sets a Polish default locale. The checks cover marker bytes, quantisation tables, exact pixels
 * after the effects, and which files remain after a failure.
 */
#include "core/program_state.h"
#include "image_support.h"
#include "imaging/bmp_codec.h"
#include "imaging/frame_finishing.h"
#include "imaging/jpeg_encoder.h"
#include "test_support.h"

#include <QDir>
#include <QImage>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

using test::Rgb;

// The start-of-frame marker of a JPEG file and its component count.
std::pair<int, int> startOfFrame(const QByteArray& jpeg) {
    // The scan starts past the two-byte start-of-image marker and stops while the ninth byte after
    // a candidate still lies inside the data. Byte i + 9 is the component count, which follows two
    // length bytes, one precision byte, and two bytes each of height and width. The function
    // returns {0, 0} when no baseline, extended or progressive start-of-frame is found.
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = std::uint8_t(jpeg[i + 1]);
        if (std::uint8_t(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)) {
            return {marker, std::uint8_t(jpeg[i + 9])};
        }
    }
    return {0, 0};
}

TEST(JpegEncoder, FollowsTheQualityAndProgressionOptions) {
    Bitmap picture = test::patternPicture(64, 48);
    // Quality 0 must give the same bytes as quality 1, and quality 100 a larger file than quality
    // 80.
    EXPECT_EQ(encodeJpeg(picture, {0, false}), encodeJpeg(picture, {1, false}));
    EXPECT_GT(encodeJpeg(picture, {100, false}).size(), encodeJpeg(picture, {80, false}).size());
    EXPECT_EQ(startOfFrame(encodeJpeg(picture, {80, false})), std::pair(0xC0, 3));
    EXPECT_EQ(startOfFrame(encodeJpeg(picture, {80, true})), std::pair(0xC2, 3));

    // Blue, green, red rows come out as the colours they are.
    const QImage decoded = QImage::fromData(encodeJpeg(test::filledPicture(16, 16, {255, 0, 0}), {95, false}));
    EXPECT_GT(qRed(decoded.pixel(8, 8)), 240);
    EXPECT_LT(qBlue(decoded.pixel(8, 8)), 20);
}

class FinishFrameTest : public testing::Test {
protected:
    void SetUp() override {
        source = dir.filePath(QStringLiteral("temp.bmp"));
        output = dir.filePath(QStringLiteral("temp.jpg"));
        writeBmpFile(source, test::patternPicture(320, 240));
        QLocale::setDefault(QLocale(QStringLiteral("pl_PL")));
    }
    // Restores the system locale so later tests do not inherit the Polish default.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Finishes the frame file with the options of `settings`.
    void finish(const QString& format, const QDateTime& now = QDateTime::currentDateTime()) {
        // The settings are converted on every call, so a test can change them between two
        // finishes.
        finishFrame(source, output, format, now, finishOptions(settings));
    }

    Settings settings;
    QTemporaryDir dir;
    QString source;
    QString output;
};

TEST_F(FinishFrameTest, WithNothingOnTheBmpKeepsEveryByteAndTheJpegHoldsThePicture) {
    const QByteArray fixture = test::readFile(test::fourColoursFixturePath());
    test::writeFile(source, fixture);
    // With no effect or text enabled, finishing as BMP leaves the file untouched and writes
    // nothing at the output path.
    finish(QStringLiteral("bmp"));
    EXPECT_EQ(test::readFile(source), fixture);
    EXPECT_FALSE(QFile::exists(output));

    settings.image.jpegQuality = 55;
    finish(QStringLiteral("jpg"));
    const QByteArray jpeg = test::readFile(output);
    // Quality 55 scales the standard luminance table to 90 %: 16, 11, 12, 14, 12, 10 become
    // 14, 10, 11, 13, 11, 9 (in zig-zag order).
    EXPECT_TRUE(jpeg.contains(QByteArray::fromHex("FFDB 0043 00 0E0A0B0D0B09")))
        << jpeg.left(200).toHex(' ').constData();
    const QImage decoded = QImage::fromData(jpeg, "JPG");
    ASSERT_EQ(decoded.size(), QSize(32, 32));
    // Each quadrant spans whole 8 × 8 blocks, so its inside pixel decodes within 4 levels of its
    // colour.
    for (const test::QuadrantColor& quadrant : test::FourColoursQuadrants) {
        const QRgb pixel = decoded.pixel(quadrant.inside);
        EXPECT_NEAR(qRed(pixel), quadrant.color.red, 4) << quadrant.inside.x() << "," << quadrant.inside.y();
        EXPECT_NEAR(qGreen(pixel), quadrant.color.green, 4) << quadrant.inside.x() << "," << quadrant.inside.y();
        EXPECT_NEAR(qBlue(pixel), quadrant.color.blue, 4) << quadrant.inside.x() << "," << quadrant.inside.y();
    }
}

TEST_F(FinishFrameTest, TheProgressiveOptionChoosesTheJpegsStartOfFrame) {
    const std::pair<bool, int> cases[] = {{false, 0xC0}, {true, 0xC2}};
    // The same fixture is finished twice, and each run overwrites temp.jpg.
    for (const auto& [progressive, marker] : cases) {
        settings.image.jpegProgressive = progressive;
        finish(QStringLiteral("jpg"));
        EXPECT_EQ(startOfFrame(test::readFile(output)), std::pair(marker, 3)) << progressive;
    }
}

TEST_F(FinishFrameTest, SmoothingChangesNoByteOfTheJpeg) {
    finish(QStringLiteral("jpg"));
    const QByteArray without = test::readFile(output);
    settings.image.jpegSmoothing = true;
    finish(QStringLiteral("jpg"));
    EXPECT_EQ(test::readFile(output), without);
}

TEST_F(FinishFrameTest, AppliesTheEffectsInOrderThenTheTextsAtTheFinalSize) {
    settings.image.greyscale = true;
    settings.image.negative = true;
    settings.image.resize = true;
    settings.image.resizeWidth = 160;
    settings.image.resizeHeight = 120;
    writeBmpFile(source, test::filledPicture(640, 480, {200, 100, 50}));
    // The date colour 0x0000FF is red, because the colour value keeps red in its low byte.
    settings.date = {TopLeft, 0, 0x0000FF, 10, true, false, QStringLiteral("DejaVu Sans"), QString()};
    finish(QStringLiteral("bmp"), QDateTime(QDate(2026, 12, 3), QTime(12, 0, 0)));

    const Bitmap finished = readBmpFile(source);
    ASSERT_EQ(finished.width(), 160);
    ASSERT_EQ(finished.height(), 120);
    EXPECT_EQ(test::pixelAt(finished, 159, 119), (Rgb{131, 131, 131})); // 255 - grey 124
    bool redTextAtTopLeft = false;                                      // drawn after the effects, so it stays red
    // Any near-pure red pixel in the top-left 40 × 16 pixels counts as date ink.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 40; ++x) {
            const Rgb pixel = test::pixelAt(finished, x, y);
            redTextAtTopLeft |= pixel.red > 220 && pixel.green < 40 && pixel.blue < 40;
        }
    }
    EXPECT_TRUE(redTextAtTopLeft);
}

TEST_F(FinishFrameTest, ShrinkingGivesTheSamePictureAsEffectsThenResize) {
    settings.image.greyscale = true;
    settings.image.negative = true;
    settings.image.resize = true;
    settings.image.resizeWidth = 4;
    settings.image.resizeHeight = 3;
    writeBmpFile(source, test::patternPicture(10, 6));
    finish(QStringLiteral("bmp"));

    // 255 - (77 R + 151 G + 28 B) / 256 of the source pixels at x 0, 2, 5, 7 and y 0, 2, 4.
    const std::uint8_t expected[3][4] = {{255, 251, 243, 238}, {240, 236, 227, 224}, {224, 219, 214, 209}};
    const Bitmap finished = readBmpFile(source);
    ASSERT_EQ(finished.width(), 4);
    ASSERT_EQ(finished.height(), 3);
    // Traced for x 1, y 0: source (2, 0) has red 14, green 0 and blue (2 ^ 0) · 3 = 6. Its grey is
    // (77 · 14 + 28 · 6) / 256 = 4, so the expected negative is 251.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t v = expected[y][x];
            EXPECT_EQ(test::pixelAt(finished, x, y), (Rgb{v, v, v})) << x << "," << y;
        }
    }
}

TEST_F(FinishFrameTest, TheDateIsDrawnOverTheFreeText) {
    writeBmpFile(source, test::filledPicture(320, 240, {0, 0, 0}));
    // The text and the date share the top-left position, in green 0x00FF00 and red 0x0000FF. The
    // date is drawn second, so it must cover the block glyphs wherever the two overlap.
    settings.text = {
        TopLeft, 0, 0x00FF00, 24, true, false, QStringLiteral("DejaVu Sans"), QStringLiteral("██████████")};
    settings.date = {TopLeft, 0, 0x0000FF, 24, true, false, QStringLiteral("DejaVu Sans"), QString()};
    finish(QStringLiteral("bmp"), QDateTime(QDate(2026, 12, 3), QTime(0, 0, 0)));

    const Bitmap finished = readBmpFile(source);
    EXPECT_EQ(test::pixelAt(finished, 40, 20), (Rgb{255, 0, 0})); // the stem of the "1", over a block
    EXPECT_EQ(test::pixelAt(finished, 30, 20), (Rgb{0, 255, 0})); // a block between the "3" and the "1"
}

TEST_F(FinishFrameTest, AnUnknownFormatWritesNothing) {
    const QByteArray original = test::readFile(source);
    // "png", upper-case "JPG" and an empty format are not recognised, so none of them changes the
    // BMP or creates the JPEG.
    for (const char* format : {"png", "JPG", ""}) {
        finish(QString::fromUtf8(format));
    }
    EXPECT_EQ(test::readFile(source), original);
    EXPECT_FALSE(QFile::exists(output));
}

TEST_F(FinishFrameTest, FailuresNameTheFileAndLeaveNoPartialOutput) {
    const QString missing = dir.filePath(QStringLiteral("missing.bmp"));
    try {
        finishFrame(missing, output, QStringLiteral("jpg"), QDateTime::currentDateTime(), finishOptions(settings));
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find(missing.toStdString()), std::string::npos) << error.what();
    }
    // A regular file stands where the output's folder should be, so writing the JPEG must fail.
    const QString unwritable = dir.filePath(QStringLiteral("no-such-folder-file"));
    test::writeFile(unwritable, "a file, not a folder");
    const QString outputInside = unwritable + QStringLiteral("/temp.jpg");
    try {
        finishFrame(source, outputInside, QStringLiteral("jpg"), QDateTime::currentDateTime(), finishOptions(settings));
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find(outputInside.toStdString()), std::string::npos) << error.what();
    }
    // Only the two files the test made remain, hidden ones included, so neither failure left a
    // temporary or partial file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("no-such-folder-file"), QStringLiteral("temp.bmp")}));
}

} // namespace
} // namespace skyloupe
