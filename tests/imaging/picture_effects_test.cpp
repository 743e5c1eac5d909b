/*
 * Tests the picture effects on Bitmaps: greyscale with integer weights, negative, nearest-pixel
 * resize, the placing and drawing of overlay text with its outline and font fallback, and the
 * font-family list. Most checks compare exact pixels or the bounding box of every pixel that
 * differs from the background, so rounding and one-pixel offsets matter. Greyscale refuses a
 * palette picture with a message, while the negative converts it to 24 bits first.
 */
#include "image_support.h"
#include "imaging/picture_effects.h"

#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <set>

// Readable rectangles in failure messages.
inline void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

namespace skyloupe {
namespace {

using test::pixelAt;
using test::Rgb;

// Collects every message sent to the image message handler while the recorder exists.
class MessageRecorder {
public:
    MessageRecorder() {
        setImageMessageHandler([this](const QString& text) { messages << text; });
    }
    // The handler holds a pointer to this object, so it is cleared on destruction; a later message
    // would otherwise write into a freed list.
    ~MessageRecorder() { setImageMessageHandler({}); }
    QStringList messages;
};

TEST(Greyscale, UsesTheWeightsAndTruncates) {
    // The weights are 77, 151 and 28 over 256, truncated. Pure red gives 255 · 77 / 256 = 76.7, so
    // 76, and 200, 100, 50 gives 31900 / 256 = 124.6, so 124. The weights sum to 256, so a grey
    // stays itself.
    const std::pair<Rgb, std::uint8_t> cases[] = {
        {{255, 0, 0}, 76}, {{0, 255, 0}, 150},    {{0, 0, 255}, 27},  {{255, 255, 255}, 255},
        {{0, 0, 0}, 0},    {{200, 100, 50}, 124}, {{90, 90, 90}, 90},
    };
    for (const auto& [color, grey] : cases) {
        Bitmap bitmap = test::filledPicture(3, 2, color);
        makeGreyscale(bitmap);
        EXPECT_EQ(pixelAt(bitmap, 2, 1), (Rgb{grey, grey, grey}));
    }
    Bitmap once = test::patternPicture(31, 9);
    makeGreyscale(once);
    // A second pass over a picture that is already grey must change nothing.
    Bitmap twice = once;
    makeGreyscale(twice);
    EXPECT_TRUE(samePicture(once, twice));
}

TEST(Greyscale, LeavesAPalettePictureUnchangedAndSaysSo) {
    MessageRecorder recorder;
    Bitmap bitmap(4, 4, PixelFormat::Indexed8);
    bitmap.palette() = {{10, 20, 30}, {200, 100, 0}};
    bitmap.row(1)[2] = 1;
    const Bitmap before = bitmap;
    makeGreyscale(bitmap);
    EXPECT_TRUE(samePicture(bitmap, before));
    // The palette picture is left as it was, and a single message reports it.
    EXPECT_EQ(recorder.messages, QStringList{QStringLiteral("Not a 24Bit color bitmap!")});
}

TEST(Negative, TwiceRestoresAndAPalettePictureComesOut24BitInverted) {
    const Bitmap original = test::patternPicture(13, 7);
    Bitmap bitmap = original;
    EXPECT_EQ(&makeNegative(bitmap), &bitmap);
    // Pattern pixel (3, 2) has red 21, green 26 and blue (3 ^ 2) · 3 = 3, and each is subtracted
    // from 255.
    EXPECT_EQ(pixelAt(bitmap, 3, 2), (Rgb{255 - 21, 255 - 26, 255 - 3}));
    makeNegative(bitmap);
    EXPECT_TRUE(samePicture(bitmap, original));

    Bitmap indexed(2, 1, PixelFormat::Indexed8);
    indexed.palette() = {{10, 20, 30}, {200, 100, 0}};
    indexed.row(0)[1] = 1;
    // Unlike greyscale, the negative converts a palette picture to 24 bits first. Entry {10, 20,
    // 30} is blue, green, red, so it reads as red 30, green 20, blue 10 and inverts to 225, 235,
    // 245.
    makeNegative(indexed);
    ASSERT_EQ(indexed.format(), PixelFormat::Bgr24);
    EXPECT_EQ(pixelAt(indexed, 0, 0), (Rgb{225, 235, 245}));
    EXPECT_EQ(pixelAt(indexed, 1, 0), (Rgb{255, 155, 55}));
}

std::set<std::uint32_t> colorsOf(const Bitmap& bitmap) {
    std::set<std::uint32_t> colors;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            const Rgb c = pixelAt(bitmap, x, y);
            // Packs red, green and blue into one 24-bit key.
            colors.insert(std::uint32_t(c.red) << 16 | c.green << 8 | c.blue);
        }
    }
    return colors;
}

TEST(Resize, ShrinksByPickingSourcePixels) {
    Bitmap bitmap(640, 480);
    // Neighbours 127 and 128 side by side: a blend or an AND of them would make a new value.
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::uint8_t v = (x + y) % 2 ? 127 : 128;
            test::setPixel(bitmap, x, y, {v, std::uint8_t(255 - v), std::uint8_t(x / 3)});
        }
    }
    const std::set<std::uint32_t> before = colorsOf(bitmap);
    resizeBitmap(bitmap, 160, 120);
    ASSERT_EQ(bitmap.width(), 160);
    ASSERT_EQ(bitmap.height(), 120);
    for (std::uint32_t color : colorsOf(bitmap)) {
        EXPECT_TRUE(before.count(color)) << std::hex << color;
    }
    EXPECT_EQ(pixelAt(bitmap, 1, 1).blue, 4 / 3); // source pixel (4, 4)
}

TEST(Resize, SameSizeKeepsAndGrowingRepeatsPixels) {
    const Bitmap original = test::patternPicture(5, 3);
    Bitmap same = original;
    resizeBitmap(same, 5, 3);
    EXPECT_TRUE(samePicture(same, original));

    Bitmap grown = original;
    // Each source pixel becomes a 2 × 3 block.
    resizeBitmap(grown, 10, 9);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(pixelAt(grown, x, y), pixelAt(original, x / 2, y / 3)) << x << "," << y;
        }
    }
}

TEST(Resize, KeepsThePixelFormatAndIgnoresSizesBelowOne) {
    Bitmap indexed(8, 2, PixelFormat::Indexed4);
    indexed.palette().resize(16);
    indexed.row(0)[0] = 0x1F; // pixels 1 and 15
    resizeBitmap(indexed, 4, 1);
    EXPECT_EQ(indexed.format(), PixelFormat::Indexed4);
    // Picking source pixels 0 and 2 gives 1 and 0, which pack as 0x10.
    EXPECT_EQ(indexed.row(0)[0], 0x10);

    Bitmap bitmap = test::patternPicture(6, 4);
    // Zero or negative sizes leave the picture as it was, while a width of 20000 throws
    // ImageError.
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-3, -3}}) {
        resizeBitmap(bitmap, w, h);
        EXPECT_EQ(bitmap.width(), 6);
        EXPECT_EQ(bitmap.height(), 4);
    }
    EXPECT_THROW(resizeBitmap(bitmap, 20000, 10), ImageError);
}

TEST(OverlayPosition, FollowsThePositionCodes) {
    struct Case {
        quint8 position;
        int pictureWidth;
        int textWidth;
        QPoint expected;
    };
    // With margin 10, a 320 × 240 picture and a 100 × 16 text, bottom right is x = 320 − 100 − 10
    // = 210 and y = 240 − 16 − 10 = 214. Centre is ((320 − 100) / 2, (240 − 16) / 2) = (110, 112),
    // and the odd sizes 321 and 101 land on the same place. A text wider than the picture gets a
    // negative x, which is not clamped.
    const Case cases[] = {
        {BottomRight, 320, 100, {210, 214}}, {BottomLeft, 320, 100, {10, 214}}, {TopRight, 320, 100, {210, 10}},
        {TopLeft, 320, 100, {10, 10}},       {Centre, 320, 100, {110, 112}},    {Centre, 321, 101, {110, 112}},
        {BottomRight, 320, 400, {-90, 214}},
    };
    for (const Case& c : cases) {
        OverlayTextStyle style;
        style.position = c.position;
        style.margin = 10;
        EXPECT_EQ(overlayTextOrigin(style, {c.pictureWidth, 240}, {c.textWidth, 16}), c.expected)
            << int(c.position) << " " << c.pictureWidth;
    }
    OverlayTextStyle outwards;
    outwards.position = TopLeft;
    outwards.margin = -5;
    // A negative margin moves the text outwards past the edge. Position 5 is no known code, so
    // there is no origin.
    EXPECT_EQ(overlayTextOrigin(outwards, {320, 240}, {100, 16}), QPoint(-5, -5));
    outwards.position = 5;
    EXPECT_EQ(overlayTextOrigin(outwards, {320, 240}, {100, 16}), std::nullopt);
}

// A white, enabled, 12-point style, 10 pixels from the edges, at the given position.
OverlayTextStyle whiteText(quint8 position, const QString& text = QStringLiteral("Hello 12:00")) {
    OverlayTextStyle style;
    style.position = position;
    style.margin = 10;
    style.color = 0xFFFFFF;
    style.size = 12;
    style.enabled = true;
    style.fontName = QStringLiteral("DejaVu Sans");
    style.text = text;
    return style;
}

// The box around every pixel that is not the background.
QRect inkBox(const Bitmap& bitmap, Rgb background = {0, 0, 0}) {
    // Unions a 1 × 1 rectangle for each differing pixel; the result is empty when every pixel is
    // background.
    QRect box;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            if (pixelAt(bitmap, x, y) != background) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

TEST(Overlay, DrawsTheTextAtItsPosition) {
    // "Hello 12:00" in DejaVu Sans at 12 points is 16 pixels high: a cell of 92 × 19 pixels placed 10
    // from the edges, whose ink lies 1 right and 3 down in it, 90 × 12.
    EXPECT_EQ(overlayFont(whiteText(TopLeft)).pixelSize(), 16);
    // Bottom right, traced: the 92 × 19 cell starts at 320 − 92 − 10 = 218 and 240 − 19 − 10 =
    // 211, and the ink lies 1 right and 3 down, at 219, 214.
    const std::pair<quint8, QRect> cases[] = {
        {BottomRight, {219, 214, 90, 12}}, {BottomLeft, {11, 214, 90, 12}}, {TopRight, {219, 13, 90, 12}},
        {TopLeft, {11, 13, 90, 12}},       {Centre, {115, 114, 90, 12}},
    };
    for (const auto& [position, ink] : cases) {
        Bitmap bitmap(320, 240);
        drawOverlayText(whiteText(position), bitmap);
        EXPECT_EQ(inkBox(bitmap), ink) << int(position);
    }
}

TEST(Overlay, ColourIsBlueGreenRedAndTheCallersRecordStays) {
    Bitmap bitmap(200, 60);
    OverlayTextStyle style = whiteText(TopLeft, QStringLiteral("██"));
    // The colour value holds red in its low byte and blue in its high byte, so 0x00FFFF is red
    // plus green.
    style.color = 0x00FFFF; // yellow
    drawOverlayText(style, bitmap);
    const QRect ink = inkBox(bitmap);
    EXPECT_EQ(pixelAt(bitmap, ink.center().x(), ink.center().y()), (Rgb{255, 255, 0}));
    EXPECT_EQ(style.text, QStringLiteral("██"));
}

TEST(Overlay, TextPastTheEdgesIsCutOffNotMoved) {
    Bitmap wide(60, 40);
    drawOverlayText(whiteText(BottomRight, QStringLiteral("A much longer text than fits")), wide);
    // The long text's origin lies left of the picture, so its ink is cut at column 0, and its
    // right end stays left of column 50.
    EXPECT_EQ(inkBox(wide).left(), 0); // starts left of the picture, cut there
    EXPECT_LT(inkBox(wide).right(), 60 - 10);

    Bitmap outwards(100, 60);
    OverlayTextStyle style = whiteText(TopLeft);
    style.margin = -8;
    drawOverlayText(style, outwards);
    EXPECT_EQ(inkBox(outwards).left(), 0);
}

TEST(Overlay, ExtremeMarginsPutTheTextOutsideWithoutOverflow) {
    // Margins near the int limits push the origin far outside the picture. The placing arithmetic
    // must not wrap around into the picture, so nothing is drawn in any corner.
    for (const qint32 margin : {INT_MAX, INT_MIN, INT_MAX - 5, -(1 << 30)}) {
        for (const quint8 position : {BottomRight, BottomLeft, TopRight, TopLeft}) {
            OverlayTextStyle style = whiteText(position);
            style.margin = margin;
            Bitmap bitmap(100, 50);
            drawOverlayText(style, bitmap);
            EXPECT_TRUE(inkBox(bitmap).isEmpty()) << margin << " " << int(position);
        }
    }
}

TEST(Overlay, DisabledUnknownCodeOrNoSizeDrawsNothing) {
    OverlayTextStyle disabled = whiteText(TopLeft);
    disabled.enabled = false;
    OverlayTextStyle unknownCode = whiteText(7);
    OverlayTextStyle noSize = whiteText(TopLeft);
    noSize.size = 0;
    OverlayTextStyle empty = whiteText(TopLeft, QString());
    // A disabled style, the unknown position code 7, size 0 and an empty text must each leave the
    // picture black.
    for (const OverlayTextStyle& style : {disabled, unknownCode, noSize, empty}) {
        Bitmap bitmap(100, 50);
        drawOverlayText(style, bitmap);
        EXPECT_TRUE(inkBox(bitmap).isEmpty());
    }
}

TEST(Overlay, TheOutlineEdgesTheTextInTheContrastingShadeAllRound) {
    // Text on a picture of its own colour: unseen without the outline; with it, an edge exactly one
    // pixel outside the text's ink, dark around light text and light around dark.
    const std::pair<Rgb, Rgb> cases[] = {{{255, 255, 255}, {0, 0, 0}},
                                         {{0, 255, 255}, {0, 0, 0}},
                                         {{0, 0, 0}, {255, 255, 255}},
                                         {{0, 0, 128}, {255, 255, 255}}};
    for (const auto& [text, edge] : cases) {
        OverlayTextStyle style = whiteText(TopLeft);
        style.color = text.red | (text.green << 8) | (text.blue << 16);
        Bitmap contrasting = test::filledPicture(200, 60, edge);
        drawOverlayText(style, contrasting);
        const QRect ink = inkBox(contrasting, edge);
        ASSERT_FALSE(ink.isEmpty());

        Bitmap plain = test::filledPicture(200, 60, text);
        drawOverlayText(style, plain);
        EXPECT_TRUE(inkBox(plain, text).isEmpty());

        style.outline = true;
        Bitmap outlined = test::filledPicture(200, 60, text);
        drawOverlayText(style, outlined);
        // The outline grows the ink box found on the contrasting background by exactly one pixel
        // on each side. outlineColor picks black around white and cyan, and white around black and
        // dark blue.
        EXPECT_EQ(inkBox(outlined, text), ink.adjusted(-1, -1, 1, 1)) << style.color;
        EXPECT_EQ(outlineColor(colorFromValue(style.color)), QColor(edge.red, edge.green, edge.blue));
    }
}

TEST(Overlay, TheFontListNamesEachFamilyOnceWithoutFoundriesOrCuts) {
    // Bracketed foundry tags are always dropped, so two tagged entries of one family merge into
    // one. Trailing weight, width or slant words are dropped only when the shorter family is
    // itself installed, and each family appears once.
    const QStringList installed = {
        QStringLiteral("DejaVu Sans"),
        QStringLiteral("DejaVu Sans [PfEd]"),
        QStringLiteral("DejaVu Sans Light"),
        QStringLiteral("DejaVu Sans Condensed"),
        QStringLiteral("DejaVu Sans Mono"),
        QStringLiteral("Noto Sans"),
        QStringLiteral("Noto Sans SemiBold Italic"),
        QStringLiteral("Noto Sans Display ExtraCondensed"),
        QStringLiteral("Ubuntu Light"),
        QStringLiteral("Black Ops One"),
        QStringLiteral("Free Serif [GNU]"),
        QStringLiteral("Free Serif [URW]"),
        QStringLiteral("Cantarell Extra Bold"),
        QStringLiteral("Cantarell"),
    };
    // Kept: a family whose shorter name is not listed ("Ubuntu Light"), a name that merely starts
    // with a cut word, and a family that adds a word of its own ("Noto Sans Display ...").
    EXPECT_EQ(
        overlayFontFamilies(installed),
        (QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans"),
                     QStringLiteral("Noto Sans Display ExtraCondensed"), QStringLiteral("Ubuntu Light"),
                     QStringLiteral("Black Ops One"), QStringLiteral("Free Serif"), QStringLiteral("Cantarell")}));
}

TEST(Overlay, AnUnknownOrEmptyFontFallsBackToAFaceThatDraws) {
    // Both an empty name and an unknown family must still draw some ink.
    for (const QString& name : {QString(), QStringLiteral("No Such Font Face")}) {
        Bitmap bitmap(200, 50);
        OverlayTextStyle style = whiteText(TopLeft);
        style.fontName = name;
        drawOverlayText(style, bitmap);
        EXPECT_FALSE(inkBox(bitmap).isEmpty()) << name.toStdString();
    }
}

} // namespace
} // namespace skyloupe
