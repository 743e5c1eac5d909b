/*
 * Exercises the camera view against a test pattern and fake cameras. It covers choosing a driver
 * by index or name, opening it in the background while the event loop runs, grabbing, saving and
 * copying frames, placing and scaling the live picture, clamping rates, and the format dialog. It
 * also covers losing a camera that fails, is busy or is unplugged. The driver list here holds the
 * test pattern at index 0, Camera A and Camera B at 1 and 2, and any camera a test plugs in at 3.
 * A last test checks the driver dialogs' texts for each language.
 */
#include "capture/device_settings.h"
#include "capture/fake_cameras.h"
#include "core/languages.h"
#include "core/program_state.h"
#include "gui/camera_view.h"
#include "gui/driver_dialogs.h"
#include "imaging/bmp_codec.h"
#include "imaging/image_support.h"
#include "process_events.h"
#include "test_support.h"
#include "ui_support.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

class CameraViewTest : public testing::Test {
protected:
    void SetUp() override {
        // Gives the test pattern its 320 by 240 starting format, which the size checks below rely
        // on.
        rememberFormat(QStringLiteral("test-pattern"), {320, 240, QStringLiteral("smpte"), 30});
        capture.resize(500, 300);
        file = dir.filePath(QStringLiteral("frame.bmp"));
        // saveFrameToFile writes to this file, which the tests read back.
        capture.singleImageFile = file;
    }

    // Opens the driver and waits until the opening has ended; whether it opened.
    bool open() {
        capture.setDriverOpen(true);
        // Gives up after 20 seconds, returning false both then and when the opening ended without
        // an open driver.
        return test::processEventsUntil([&] { return !capture.isOpening(); }, 20000) && capture.isDriverOpen();
    }

    test::IsolatedHome home;
    QTemporaryDir dir;
    QString file;
    QObject watches;
    test::WithFakeCameras cameras{{test::smallCamera(QStringLiteral("Camera A"), QStringLiteral("/dev/video1")),
                                   test::smallCamera(QStringLiteral("Camera B"), QStringLiteral("/dev/video3"))}};
    // Declared last, so it is built after the fake cameras are plugged in and destroyed before
    // they, the folder and the home go.
    CameraView capture;
};

TEST_F(CameraViewTest, MovesThroughItsStates) {
    EXPECT_EQ(capture.driverIndex(), -1);
    EXPECT_FALSE(capture.isDriverOpen());
    try {
        capture.setDriverOpen(true); // (throws)
        FAIL();
    } catch (const NoDriverError& error) {
        EXPECT_STREQ(error.what(), "No capture driver selected");
    }
    capture.setPreviewing(false); // closed: nothing happens

    capture.setDriverIndex(0);
    EXPECT_EQ(capture.driverName(), QStringLiteral("Test pattern"));
    EXPECT_FALSE(capture.isDriverOpen());
    ASSERT_TRUE(open());
    EXPECT_TRUE(capture.isDriverOpen());
    EXPECT_FALSE(capture.isPreviewing());
    capture.setPreviewing(true);
    EXPECT_TRUE(capture.isPreviewing());
    capture.setPreviewing(false);
    EXPECT_TRUE(capture.isDriverOpen());

    capture.setDriverIndex(0); // the same index keeps the driver open
    EXPECT_TRUE(capture.isDriverOpen());
    capture.setDriverIndex(1); // another closes it
    EXPECT_FALSE(capture.isDriverOpen());
    EXPECT_EQ(capture.driverName(), QStringLiteral("Camera A"));
    capture.setDriverIndex(5); // nothing there
    EXPECT_EQ(capture.driverIndex(), -1);
    EXPECT_EQ(capture.driverName(), QString());
    capture.setDriverName(QStringLiteral("Camera B"));
    // Camera B sits at index 2, after the test pattern and Camera A.
    EXPECT_EQ(capture.driverIndex(), 2);
    EXPECT_THROW(capture.setOverlaid(true), NoOverlayError);
}

TEST_F(CameraViewTest, GrabsAndSavesTheSettledPatternOnlyWhileOpen) {
    EXPECT_FALSE(capture.grabFrame());
    EXPECT_FALSE(capture.saveFrameToFile());
    EXPECT_FALSE(capture.copyFrameToClipboard());
    capture.setDriverIndex(0);
    EXPECT_FALSE(capture.grabFrame()); // chosen, but closed

    ASSERT_TRUE(open());
    ASSERT_TRUE(capture.grabFrame());
    ASSERT_TRUE(capture.saveFrameToFile());
    const Bitmap saved = readBmpFile(file);
    EXPECT_EQ(saved.width(), 320);
    EXPECT_EQ(saved.height(), 240);
    EXPECT_EQ(test::pixelAt(saved, 10, 10), (test::Rgb{255, 255, 255}));
    // 320 * 5 / 7 is 228 in integer division, so the second sample is at x = 238, where the
    // pattern is red, while at x = 10 it is white.
    EXPECT_EQ(test::pixelAt(saved, 320 * 5 / 7 + 10, 10), (test::Rgb{255, 0, 0}));
    EXPECT_TRUE(capture.copyFrameToClipboard());
}

TEST_F(CameraViewTest, PlacesThePictureAtTheCornerAndScalesItAsAsked) {
    capture.setDriverIndex(0);
    ASSERT_TRUE(open());
    ASSERT_TRUE(capture.grabFrame());
    EXPECT_EQ(capture.liveView()->geometry(), QRect(0, 0, 320, 240));
    capture.setScalesToWindow(true);
    capture.setKeepsProportions(true);
    // Kept in proportion, the 320 by 240 picture in the 500 by 300 view is limited by the height:
    // 300 * 4 / 3 = 400 wide. In the 400 by 400 view the width limits it, to the same 400 by 300.
    EXPECT_EQ(capture.liveView()->geometry(), QRect(0, 0, 400, 300));
    capture.resize(400, 400);
    EXPECT_EQ(capture.liveView()->geometry(), QRect(0, 0, 400, 300));
    capture.setScalesToWindow(false);
    capture.resize(200, 100);
    // Without scaling, the picture keeps its own size even in a smaller view.
    EXPECT_EQ(capture.liveView()->geometry(), QRect(0, 0, 320, 240));
}

TEST_F(CameraViewTest, KeepsItsRatesAndSizesInRange) {
    capture.setPreviewRate(0);
    // Rates below 1 become 1, and those above 30 become 30.
    EXPECT_EQ(capture.previewRate(), 1);
    capture.setPreviewRate(45);
    EXPECT_EQ(capture.previewRate(), 30);
    capture.setPreviewRate(16);
    capture.setDriverIndex(0);
    ASSERT_TRUE(open());
    // At 16 previews a second, 1000 / 16 = 62.5 ms, cut to 62.
    EXPECT_EQ(capture.previewInterval(), 62);
    capture.setFrameRate(15);
    // 1,000,000 / 15 = 66,666.7 µs, rounded to 66,667.
    EXPECT_EQ(capture.microsecondsPerFrame(), 66667u);
    EXPECT_EQ(capture.frameRate(), 15);
    capture.setMicrosecondsPerFrame(100);
    // 100 µs would be 10,000 frames a second; it is held to 30, or 1,000,000 / 30 = 33,333 µs.
    EXPECT_EQ(capture.microsecondsPerFrame(), 33333u);
    capture.setCaptureIndexSize(5);
    // 5 is raised to 1800, while 0 is kept as 0.
    EXPECT_EQ(capture.captureIndexSize(), 1800u);
    capture.setCaptureIndexSize(0);
    EXPECT_EQ(capture.captureIndexSize(), 0u);
}

TEST_F(CameraViewTest, TheFormatDialogChangesTheNextFrameAndIsRemembered) {
    EXPECT_FALSE(capture.showFormatDialog()); // no driver: nothing shown
    capture.setDriverIndex(0);
    // The handler runs once the modal format dialog is shown, picks the 1280 × 720 entry and
    // accepts.
    test::whenModalShown(&watches, [](QWidget* modal) {
        auto* list = modal->findChild<QComboBox*>(QStringLiteral("formats"));
        list->setCurrentIndex(list->findText(QStringLiteral("1280 × 720, BGR, 30 fps")));
        static_cast<QDialog*>(modal)->accept();
    });
    EXPECT_TRUE(capture.showFormatDialog());
    EXPECT_FALSE(capture.isDriverOpen()); // closed before, closed again

    ASSERT_TRUE(open());
    ASSERT_TRUE(capture.grabFrame());
    ASSERT_TRUE(capture.saveFrameToFile());
    EXPECT_EQ(readBmpFile(file).width(), 1280);
    capture.setDriverOpen(false);
    ASSERT_TRUE(open());
    ASSERT_TRUE(capture.grabFrame());
    // The chosen format holds across a close and a reopen.
    EXPECT_EQ(capture.pictureSize(), QSize(1280, 720));
}

TEST_F(CameraViewTest, OpeningACameraThatIsBusyOrGoneSaysSoWithTheConnectError) {
    const struct {
        const char* what;
        QString source;
    } devices[] = {
        {"a node that is not there", QStringLiteral("v4l2src device=/dev/nonexistent")},
        {"a device that fails at its first frame",
         QStringLiteral("videotestsrc is-live=true ! identity error-after=1")},
    };
    // Each pass plugs the failing camera in at index 3 and unplugs it at the end, so the next pass
    // finds it there again; the spy is made per pass so it counts only that pass's failure.
    for (const auto& device : devices) {
        SCOPED_TRACE(device.what);
        const auto failing = test::smallCamera(QStringLiteral("Failing"), QStringLiteral("/dev/video9"), device.source);
        cameras.cameras().plug(failing);
        capture.setDriverIndex(3);
        QSignalSpy failed(&capture, &CameraView::openingFailed);
        EXPECT_FALSE(open());
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed[0][0].toString(), QStringLiteral("Can not connect capture driver with capture window"));
        EXPECT_FALSE(failed[0][1].toString().isEmpty()); // why
        EXPECT_FALSE(capture.isDriverOpen());
        cameras.cameras().unplug(failing);
    }
}

// Opening runs away from the window's thread: it returns at once, the live picture says so
// meanwhile, and closing the driver or choosing another one while a camera opens drops that opening.
TEST_F(CameraViewTest, OpeningReturnsAtOnceAndCanBeLeftForAnotherCamera) {
    // A camera that never sends a picture: its opening takes its whole time limit.
    cameras.cameras().plug(test::smallCamera(QStringLiteral("Slow"), QStringLiteral("/dev/video6"),
                                             QStringLiteral("videotestsrc is-live=true ! valve drop=true")));
    QSignalSpy opened(&capture, &CameraView::opened);
    QSignalSpy failed(&capture, &CameraView::openingFailed);
    capture.setDriverIndex(3);
    QElapsedTimer clock;
    clock.start();
    capture.setDriverOpen(true);
    capture.setPreviewing(true);
    EXPECT_LT(clock.elapsed(), 1000); // (the camera's own limit is several seconds)
    EXPECT_TRUE(capture.isOpening());
    EXPECT_FALSE(capture.isDriverOpen());
    EXPECT_TRUE(capture.isPreviewing());          // asked for: it starts once the camera has opened
    EXPECT_FALSE(capture.liveView()->isHidden()); // saying that it opens

    capture.setDriverOpen(false);
    EXPECT_FALSE(capture.isOpening());
    EXPECT_FALSE(capture.isPreviewing());
    capture.setDriverOpen(true);
    capture.setDriverIndex(0); // another camera while the slow one opens
    EXPECT_FALSE(capture.isOpening());
    // open() now opens the test pattern, which answers quickly.
    ASSERT_TRUE(open());
    EXPECT_EQ(capture.driverName(), QStringLiteral("Test pattern"));
    // The slow camera's openings end later, unheard.
    test::processEventsUntil([] { return false; }, 2 * 4000 + 1000);
    // Only the test pattern's opening is reported; both abandoned openings stay silent.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_TRUE(capture.isDriverOpen());
    EXPECT_TRUE(capture.grabFrame());
}

TEST_F(CameraViewTest, ACameraThatFailsWhileOpenIsClosedWithOneLine) {
    QSignalSpy lost(&capture, &CameraView::deviceLost);
    cameras.cameras().plug(test::smallCamera(QStringLiteral("Camera C"), QStringLiteral("/dev/video5"),
                                             QStringLiteral("videotestsrc is-live=true ! identity error-after=20")));
    capture.setDriverIndex(3);
    ASSERT_TRUE(open());
    // identity error-after=20 makes the GStreamer pipeline fail after 20 buffers, once the camera
    // is already open.
    ASSERT_TRUE(lost.wait(5000));
    // Lets any further deviceLost emission arrive, so the single-emission check below means
    // something.
    QCoreApplication::processEvents();
    ASSERT_EQ(lost.size(), 1);
    EXPECT_TRUE(lost[0][0].toString().startsWith(QStringLiteral("Camera C stopped: ")))
        << lost[0][0].toString().toStdString();
    EXPECT_FALSE(capture.isDriverOpen());
    EXPECT_FALSE(capture.grabFrame());
    EXPECT_EQ(capture.driverIndex(), 3); // still chosen: it may open again
    ASSERT_TRUE(open());
    EXPECT_TRUE(capture.isDriverOpen());
}

TEST_F(CameraViewTest, TheChosenCameraKeepsItsIndexTrueAndUnpluggedItClosesWithOneLine) {
    QSignalSpy lost(&capture, &CameraView::deviceLost);
    capture.setDriverIndex(2);
    ASSERT_TRUE(open());
    const auto first = test::smallCamera(QStringLiteral("Camera 0"), QStringLiteral("/dev/video0"));
    cameras.cameras().plug(first);
    // Camera 0 at /dev/video0 is listed before Camera B, which moves to index 3; the view follows
    // it and stays open.
    EXPECT_EQ(capture.driverIndex(), 3);
    EXPECT_EQ(capture.driverName(), QStringLiteral("Camera B"));
    EXPECT_TRUE(capture.isDriverOpen());
    EXPECT_TRUE(capture.grabFrame());

    // Unplugs whatever device index 3 now holds, which is Camera B.
    cameras.cameras().unplug(CaptureDeviceList::program().drivers()[3].device);
    EXPECT_FALSE(capture.isDriverOpen());
    EXPECT_EQ(capture.driverIndex(), -1);
    EXPECT_EQ(capture.driverName(), QString());
    QCoreApplication::processEvents();
    EXPECT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0][0].toString(), QStringLiteral("Camera B stopped: the device was unplugged"));
    EXPECT_THROW(capture.setDriverOpen(true), NoDriverError);
}

// The control shows a station's camera, which the station's cycles may close and open by its keeping
// rule: the live picture follows, and one that was on comes back once the camera has opened again.
TEST_F(CameraViewTest, ShowsTheStationsCameraAsTheKeepingRuleClosesAndOpensIt) {
    StationCamera camera;
    CameraView view(camera);
    view.setDriverIndex(0);
    view.setDriverOpen(true);
    view.setPreviewing(true);
    ASSERT_TRUE(test::cameraOpened(view));
    EXPECT_TRUE(view.isPreviewing());

    camera.close(); // a cycle without a picture
    EXPECT_FALSE(view.isDriverOpen());
    EXPECT_FALSE(view.isPreviewing());
    // grabForCycle reopens the camera, so the view goes back to opening and then resumes the
    // preview that was on.
    ASSERT_TRUE(camera.grabForCycle(CameraKeeping{true})); // the next cycle
    EXPECT_TRUE(view.isOpening());
    EXPECT_FALSE(view.liveView()->isHidden()); // saying that it opens
    ASSERT_TRUE(test::cameraOpened(view));
    EXPECT_TRUE(view.isPreviewing());

    // Closed by the user, it stays off.
    view.setDriverOpen(false);
    // The camera opens again through the station, yet the preview the user turned off does not
    // come back.
    ASSERT_TRUE(camera.open());
    ASSERT_TRUE(test::cameraOpened(view));
    EXPECT_FALSE(view.isPreviewing());
}

TEST_F(CameraViewTest, OnlyALeftDoubleClickReachesTheControl) {
    QSignalSpy clicks(&capture, &CameraView::doubleClicked);
    capture.setDriverIndex(0);
    ASSERT_TRUE(open());
    capture.show();
    // A right double-click emits nothing, while the left one at the same point emits once.
    QTest::mouseDClick(&capture, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicks.size(), 0);
    QTest::mouseDClick(&capture, Qt::LeftButton, {}, QPoint(50, 50)); // over the live picture
    EXPECT_EQ(clicks.size(), 1);
}

// The capture dialogs speak the language in use, and the designed Polish before one is chosen.
TEST(DriverDialogTexts, FollowTheLanguageInUse) {
    const struct {
        const char* language; // none: no language chosen yet
        const char* title;
        const char* cancel;
    } cases[] = {{nullptr, "Źródło obrazu", "Anuluj"},
                 {"Deutsch", "Videoquelle", "Abbrechen"},
                 {"English", "Video source", "Cancel"}};
    for (const auto& c : cases) {
        // A null file means no language is chosen, in which case the dialogs use their Polish
        // texts; the other cases load languages/<name>.ini from the source tree.
        setLanguageFile(
            c.language ? std::make_shared<const LanguageFile>(
                             QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/%1.ini").arg(QString::fromUtf8(c.language)))
                       : nullptr);
        const PatternDialog dialog(QStringLiteral("smpte"));
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(c.title));
        const auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(c.cancel));
    }
    // Clears the language again so later tests start with none chosen.
    setLanguageFile(nullptr);
}

} // namespace
} // namespace skyloupe
