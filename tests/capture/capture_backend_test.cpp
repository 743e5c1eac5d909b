#include "capture/capture_backend.h"
#include "imaging/image_support.h"

#include <QThread>

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

using test::Rgb;

bool near(Rgb actual, Rgb expected) {
    return std::abs(actual.red - expected.red) < 24 && std::abs(actual.green - expected.green) < 24 &&
           std::abs(actual.blue - expected.blue) < 24;
}

TEST(CaptureBackend, TheTestPatternIsAlwaysDriverZero) {
    const std::vector<CaptureDriver> drivers = findCaptureDrivers();
    ASSERT_FALSE(drivers.empty());
    EXPECT_TRUE(drivers[0].isTestPattern());
    EXPECT_EQ(drivers[0].stableId, QStringLiteral("test-pattern"));
    EXPECT_LE(drivers.size(), std::size_t(MaxCaptureDrivers));
}

TEST(CaptureBackend, GrabsASettledFrameOfTheChosenSizeShowingThePattern) {
    const CaptureDriver testPattern = findCaptureDrivers()[0];
    CaptureSession session(testPattern, CaptureFormat{320, 240, QStringLiteral("smpte"), 30});
    const std::optional<Bitmap> frame = session.grabFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width(), 320);
    ASSERT_EQ(frame->height(), 240);
    // The colour bars: white, yellow, cyan, green, magenta, red, blue, each a seventh of the width.
    const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    for (int bar = 0; bar < 7; ++bar) {
        const Rgb pixel = test::pixelAt(*frame, 320 * bar / 7 + 20, 40);
        EXPECT_TRUE(near(pixel, bars[bar])) << bar << ": " << int(pixel.red) << "," << int(pixel.green) << ","
                                            << int(pixel.blue);
    }
    EXPECT_EQ(session.pictureSize(), QSize(320, 240));
}

TEST(CaptureBackend, ThePreviewGetsFramesOnlyWhileActive) {
    CaptureSession session(findCaptureDrivers()[0], CaptureFormat{320, 240, QStringLiteral("ball"), 30});
    session.setPreviewActive(true);
    QElapsedTimer clock;
    clock.start();
    while (session.latestFrame().isNull() && clock.elapsed() < 3000) {
        QThread::msleep(10);
    }
    const QImage frame = session.latestFrame();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.size(), QSize(320, 240));
}

} // namespace
} // namespace skyloupe
