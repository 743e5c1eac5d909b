#pragma once

#include "imaging/bitmap.h"

#include <QPoint>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace skyloupe::test {

struct Rgb {
    std::uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

inline Rgb pixelAt(const Bitmap& bitmap, int x, int y) {
    const std::uint8_t* pixel = bitmap.row(y) + std::ptrdiff_t(x) * 3;
    return {pixel[2], pixel[1], pixel[0]};
}

inline void setPixel(Bitmap& bitmap, int x, int y, Rgb color) {
    std::uint8_t* pixel = bitmap.row(y) + std::ptrdiff_t(x) * 3;
    pixel[0] = color.blue;
    pixel[1] = color.green;
    pixel[2] = color.red;
}

// A 24-bit picture whose every pixel is different: red from x, green from y, blue from both.
inline Bitmap patternPicture(int width, int height) {
    Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            setPixel(bitmap, x, y, {std::uint8_t(x * 7), std::uint8_t(y * 13), std::uint8_t((x ^ y) * 3)});
        }
    }
    return bitmap;
}

// A 32 × 32 BMP file laid out as the program writes its own (made by tests/data/bmp/make_fixtures.py),
// in four quadrants of one colour each, every quadrant whole JPEG blocks.
inline QString fourColoursFixturePath() {
    return QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/data/bmp/four-colours-32x32.bmp");
}
struct QuadrantColor {
    QPoint inside; // a pixel inside the quadrant, away from its edges
    Rgb color;
};
inline const QuadrantColor FourColoursQuadrants[] = {
    {{8, 8}, {200, 100, 50}}, {{24, 8}, {20, 40, 220}}, {{8, 24}, {40, 160, 80}}, {{24, 24}, {230, 230, 230}}};

inline Bitmap filledPicture(int width, int height, Rgb color) {
    Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            setPixel(bitmap, x, y, color);
        }
    }
    return bitmap;
}

} // namespace skyloupe::test
