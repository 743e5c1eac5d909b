/*
 * Tests the pure helpers of capture_rules. Preview rates are clamped into 1..30 and turned into a
 * frame interval in milliseconds, rounded half to even. The capture window size follows from the
 * control size and the picture size under the scale and keep-aspect flags.
 */
#include "capture/capture_rules.h"

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

TEST(CaptureRules, PreviewRatesAreClampedAndSentAsRoundedMilliseconds) {
    const struct {
        int rate;
        quint16 stored;
        int intervalMs;
    } cases[] = {{0, 1, 1000}, {1, 1, 1000}, {15, 15, 67}, {16, 16, 62}, {30, 30, 33}, {45, 30, 33}};
    for (const auto& c : cases) {
        EXPECT_EQ(clampedPreviewRate(c.rate), c.stored) << c.rate;
        EXPECT_EQ(previewIntervalMs(clampedPreviewRate(c.rate)), c.intervalMs) << c.rate;
    }
    EXPECT_EQ(roundHalfEven(62.5), 62);
    EXPECT_EQ(roundHalfEven(63.5), 64);
}

TEST(CaptureRules, TheCaptureWindowSizeFollowsTheScalingRules) {
    const struct {
        QSize control, picture;
        bool scale, keep;
        QSize expected;
    } cases[] = {
        {{500, 300}, {320, 240}, true, true, {400, 300}},  {{400, 400}, {320, 240}, true, true, {400, 300}},
        {{400, 300}, {320, 240}, true, true, {400, 300}},  {{500, 300}, {320, 240}, true, false, {500, 300}},
        {{500, 300}, {320, 240}, false, true, {320, 240}}, {{100, 50}, {640, 480}, false, false, {640, 480}},
        {{500, 300}, {0, 0}, true, true, {500, 300}},
    };
    // With scale and keep, a 4:3 picture fits inside the control, so 500x300 becomes 400x300.
    // Without scale, the picture's own size wins. A 0x0 picture leaves the control size.
    for (const auto& c : cases) {
        EXPECT_EQ(captureWindowSize(c.control, c.picture, c.scale, c.keep), c.expected)
            << c.control.width() << "x" << c.control.height() << " " << c.scale << c.keep;
    }
}

} // namespace
} // namespace skyloupe
