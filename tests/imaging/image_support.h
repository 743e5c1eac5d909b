#pragma once

#include "imaging/bitmap.h"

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
