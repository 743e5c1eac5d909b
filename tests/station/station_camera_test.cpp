#include "capture/device_settings.h"
#include "capture/fake_cameras.h"
#include "cycle/recording_host.h"
#include "process_events.h"
#include "station/station.h"
#include "test_support.h"

#include <QSignalSpy>

#include <future>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

class StationCameraTest : public testing::Test {
protected:
    void SetUp() override { rememberFormat(QStringLiteral("test-pattern"), {320, 240, QStringLiteral("smpte"), 30}); }

    // Waits until the camera's opening has ended; whether it opened.
    static bool openingEnded(const StationCamera& camera) {
        return test::processEventsUntil([&] { return !camera.isOpening(); }, 20000) && camera.isOpen();
    }

    test::IsolatedHome home;
    const std::shared_ptr<GstDevice> failing = test::smallCamera(
        QStringLiteral("Failing"), QStringLiteral("/dev/video9"), QStringLiteral("v4l2src device=/dev/nonexistent"));
    test::WithFakeCameras cameras{{failing}};
};

// A cycle that finds the camera closed opens it where the keeping rule says so and gets a grab at
// once; the grab, run on the cycle's thread, waits for the opening there. Without the rule the
// closed camera is the cycle's failure.
TEST_F(StationCameraTest, ACycleOpensAClosedCameraOnlyWhenKeptTryingAndItsGrabWaitsForTheOpening) {
    StationCamera camera;
    camera.choose(testPatternDriver());

    const Result<StationCamera::Grab> leftClosed = camera.grabForCycle(CameraKeeping{false});
    ASSERT_FALSE(leftClosed);
    EXPECT_EQ(leftClosed.reason(), QStringLiteral("the capture driver is not open"));
    EXPECT_FALSE(camera.isOpening());

    QSignalSpy started(&camera, &StationCamera::openingStarted);
    Result<StationCamera::Grab> grab = camera.grabForCycle(CameraKeeping{true});
    ASSERT_TRUE(grab);
    EXPECT_TRUE(camera.isOpening());
    EXPECT_EQ(started.size(), 1);
    std::future<Result<Bitmap>> frame = std::async(std::launch::async, std::move(grab).value());
    ASSERT_TRUE(openingEnded(camera));
    const Result<Bitmap> grabbed = frame.get();
    ASSERT_TRUE(grabbed) << grabbed.reason().toStdString();
    EXPECT_EQ(grabbed->width(), 320);
    // Open, a cycle grabs without opening again.
    ASSERT_TRUE(camera.grabForCycle(CameraKeeping{true}));
    EXPECT_EQ(started.size(), 1);
}

// A camera that does not open says why, and whether a cycle opened it (the cycle then tells it as
// its own failure) or someone else did (a window shows it).
TEST_F(StationCameraTest, AFailedOpeningSaysWhetherACycleAskedForIt) {
    StationCamera camera;
    camera.choose(test::listedDriver(failing));
    QSignalSpy failed(&camera, &StationCamera::openingFailed);
    ASSERT_TRUE(camera.open());
    EXPECT_FALSE(openingEnded(camera));
    ASSERT_TRUE(camera.grabForCycle(CameraKeeping{true}));
    EXPECT_FALSE(openingEnded(camera));
    ASSERT_EQ(failed.size(), 2);
    EXPECT_FALSE(failed[0][0].toString().isEmpty());
    EXPECT_FALSE(failed[0][1].toBool());
    EXPECT_TRUE(failed[1][1].toBool());

    camera.choose(std::nullopt);
    const Result<> none = camera.open();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.reason(), QStringLiteral("No capture driver selected"));
}

// A cycle without a picture: the line says why, and the camera of this machine is closed to be
// opened afresh where the station keeps trying (the settings' "keep trying", or always, unattended).
TEST_F(StationCameraTest, ACycleWithoutAPictureClosesTheCameraWhereTheStationKeepsTrying) {
    const struct {
        bool keepTrying;
        Station::Attendance attendance;
        bool closes;
    } cases[] = {
        {false, Station::Attendance::Attended, false},
        {true, Station::Attendance::Attended, true},
        {false, Station::Attendance::Unattended, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "keep trying " << c.keepTrying << ", unattended "
                                        << (c.attendance == Station::Attendance::Unattended));
        test::RecordingHost host;
        Settings settings;
        settings.program.keepTrying = c.keepTrying;
        Station station(host, settings, c.attendance);
        station.camera().choose(testPatternDriver());
        ASSERT_TRUE(station.camera().open());
        ASSERT_TRUE(openingEnded(station.camera()));
        EXPECT_TRUE(station.cycleGotNoPicture(QStringLiteral("no frame came")).endsWith(u" (no frame came)"));
        EXPECT_EQ(station.camera().isOpen(), !c.closes);
    }
    // A network camera's session opens a stopped stream again by itself: it is never closed for it.
    CaptureDriver networkCamera;
    networkCamera.address = QUrl(QStringLiteral("rtsp://camera.example.org/stream"));
    EXPECT_FALSE(CameraKeeping{true}.closesAfterNoPicture(networkCamera));
    EXPECT_TRUE(CameraKeeping{true}.closesAfterNoPicture(testPatternDriver()));
}

} // namespace
} // namespace skyloupe
