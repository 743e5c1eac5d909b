#include "capture/camera_opener.h"
#include "capture/fake_cameras.h"
#include "process_events.h"
#include "test_support.h"

#include <QThread>

#include <gtest/gtest.h>

#include <optional>

namespace skyloupe {
namespace {

// Opening returns at once; the camera's session, or why it did not open, comes back to the opener's
// thread, the session living there.
TEST(CameraOpener, OpensAwayFromTheCallerAndGivesTheOutcomeOnItsThread) {
    test::IsolatedHome home;
    const CaptureDriver silent = test::listedDriver(
        test::fakeCamera(QStringLiteral("Silent"), QStringLiteral("/dev/video7"), test::yuy2Caps(320, 240, 30),
                         QStringLiteral("videotestsrc is-live=true ! valve drop=true")));
    const struct {
        const char* what;
        CaptureDriver driver;
        const char* reason; // nullptr: it opens
    } cases[] = {
        {"the test pattern", testPatternDriver(), nullptr},
        {"a camera that sends no picture", silent, "delivered no picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CameraOpener opener;
        std::optional<CameraOpener::Opened> outcome;
        opener.open(c.driver, [&](CameraOpener::Opened opened) { outcome = std::move(opened); });
        EXPECT_TRUE(opener.isOpening());
        EXPECT_FALSE(outcome.has_value());
        ASSERT_TRUE(test::processEventsUntil([&] { return outcome.has_value(); }, 20000));
        EXPECT_FALSE(opener.isOpening());
        if (!c.reason) {
            ASSERT_TRUE(outcome->ok()) << outcome->reason().toStdString();
            EXPECT_EQ((**outcome)->thread(), QThread::currentThread());
            EXPECT_TRUE((**outcome)->grabFrame().ok());
        } else {
            ASSERT_FALSE(outcome->ok());
            EXPECT_TRUE(outcome->reason().contains(QLatin1String(c.reason))) << outcome->reason().toStdString();
        }
    }
}

// An opener that ends while a camera opens waits for the opening and drops its outcome.
TEST(CameraOpener, EndingWhileACameraOpensDropsItsOutcome) {
    test::IsolatedHome home;
    bool told = false;
    {
        CameraOpener opener;
        opener.open(testPatternDriver(), [&](const CameraOpener::Opened&) { told = true; });
    }
    test::processEventsUntil([] { return false; }, 200);
    EXPECT_FALSE(told);
}

} // namespace
} // namespace skyloupe
