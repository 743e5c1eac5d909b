/*
 * Checks that a CaptureSession on the built-in test pattern or on a fake camera yields frames of
 * the expected size showing the colour bars, whatever caps and rate the fake device offers.
 * Opening failures surface as std::runtime_error carrying the device's own message. Failures after
 * opening arrive once through the failed signal, and later grabs return an empty Result. Further
 * cases check that a grab gives up on a stalled device, that repeated sessions leave the process's
 * open-descriptor count unchanged, and that latestFrame stays null until the preview is made
 * active.
 */
#include "capture/capture_backend.h"
#include "capture/fake_cameras.h"
#include "imaging/image_support.h"
#include "process_events.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace skyloupe {
namespace {

using test::Rgb;

// Each channel may be off by up to 23, which leaves room for colour conversion and JPEG loss; for
// example 240,250,10 still counts as yellow.
bool near(Rgb actual, Rgb expected) {
    return std::abs(actual.red - expected.red) < 24 && std::abs(actual.green - expected.green) < 24 &&
           std::abs(actual.blue - expected.blue) < 24;
}

// The colour bars of the "smpte" pattern along the top: white, yellow, cyan, green, magenta, red, blue.
void expectColourBars(const Bitmap& frame) {
    const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    for (int bar = 0; bar < 7; ++bar) {
        // Each bar is sampled 20 pixels past its left edge and 40 rows down, away from the
        // boundaries; at width 320, bar 3 is read at x = 320*3/7 + 20 = 137 + 20 = 157.
        const Rgb pixel = test::pixelAt(frame, frame.width() * bar / 7 + 20, 40);
        EXPECT_TRUE(near(pixel, bars[bar]))
            << bar << ": " << int(pixel.red) << "," << int(pixel.green) << "," << int(pixel.blue);
    }
}

TEST(CaptureBackend, GrabsASettledFrameOfTheChosenSizeShowingThePattern) {
    // With "smpte" in the format, the grabbed frame must show the bars that expectColourBars
    // checks.
    CaptureSession session(testPatternDriver(), CaptureFormat{320, 240, QStringLiteral("smpte"), 30});
    const Result<Bitmap> frame = session.grabFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width(), 320);
    ASSERT_EQ(frame->height(), 240);
    expectColourBars(*frame);
    // The size is checked after the grab, since the grab is what proves the pipeline delivered a
    // picture of that size.
    EXPECT_EQ(session.pictureSize(), QSize(320, 240));
}

// A camera's frames take the way of the device's element, its decoder and the converter.
TEST(CaptureBackend, ACameraIsGrabbedInItsOwnColoursWhateverItDeliversAndHoweverSlowly) {
    const QString smpte = QStringLiteral("videotestsrc is-live=true pattern=smpte");
    const struct {
        const char* what;
        QString caps, source;
    } cameras[] = {
        {"raw YUY2", test::yuy2Caps(320, 240, 30), smpte},
        {"MJPEG", test::mjpegCaps(320, 240, 30), smpte + QStringLiteral(" ! jpegenc")},
        // Its settling frames alone take longer than grabs used to wait.
        {"slower than 4 frames a second", test::yuy2Caps(320, 240, 3), smpte},
    };
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera.what);
        // std::nullopt leaves the format to the session, so the 320x240 checked below comes from
        // the only caps the fake camera offers.
        CaptureSession session(
            test::listedDriver(
                test::fakeCamera(QStringLiteral("Camera"), QStringLiteral("/dev/video7"), camera.caps, camera.source)),
            std::nullopt);
        const Result<Bitmap> frame = session.grabFrame();
        ASSERT_TRUE(frame);
        ASSERT_EQ(QSize(frame->width(), frame->height()), QSize(320, 240));
        expectColourBars(*frame);
    }
}

TEST(CaptureBackend, OpeningFailsWithTheReasonWhenTheDeviceDeliversNothing) {
    const QString caps = test::yuy2Caps(320, 240, 30);
    const struct {
        const char* what;
        QString source;
        const char* reason;
    } cameras[] = {
        {"a device node that is not there", QStringLiteral("v4l2src device=/dev/nonexistent"), "/dev/nonexistent"},
        {"a device that fails at its first frame", QStringLiteral("videotestsrc is-live=true ! identity error-after=1"),
         "Failed after iterations as requested"},
        {"a device that starts but sends no frame", QStringLiteral("videotestsrc is-live=true ! valve drop=true"),
         "delivered no picture"},
    };
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera.what);
        const CaptureDriver driver = test::listedDriver(
            test::fakeCamera(QStringLiteral("Camera"), QStringLiteral("/dev/video7"), caps, camera.source));
        // The constructor must throw for each case; reaching ADD_FAILURE means the session opened.
        try {
            CaptureSession session(driver, std::nullopt);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& error) {
            // The reason is matched as a substring, so the message may wrap the device's own error
            // text.
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String(camera.reason))) << error.what();
        }
    }
}

TEST(CaptureBackend, ADeviceThatFailsWhileOpenIsReportedOnceAndGrabsNoMore) {
    // identity error-after=20 passes 20 buffers and then posts an error, so the session opens and
    // only fails later.
    CaptureSession session(test::listedDriver(test::fakeCamera(
                               QStringLiteral("Camera"), QStringLiteral("/dev/video7"), test::yuy2Caps(320, 240, 30),
                               QStringLiteral("videotestsrc is-live=true ! identity error-after=20"))),
                           std::nullopt);
    QStringList failures;
    QObject::connect(&session, &CaptureSession::failed, [&](const QString& message) { failures << message; });
    ASSERT_TRUE(test::processEventsUntil([&] { return !failures.isEmpty(); }));
    // One more round of events gives a second failed emission the chance to arrive before the
    // count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(session.grabFrame());
}

TEST(CaptureBackend, AGrabGivesUpOnADeviceThatStopsDeliveringWithoutAWord) {
    // A camera that goes silent after its 15th frame, as a stalled camera does.
    const auto silentAfter15 = [] {
        // The source is built by hand, rather than through fakeCamera, so that a buffer probe can
        // be put on its output pad.
        GstElement* source = gst_parse_bin_from_description(
            QStringLiteral("videotestsrc is-live=true ! %1").arg(test::yuy2Caps(320, 240, 30)).toUtf8().constData(),
            TRUE, nullptr);
        GstPad* output = gst_element_get_static_pad(source, "src");
        gst_pad_add_probe(
            output, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer frames) {
                // The counter rises with each buffer. From the 16th buffer on, the probe drops it,
                // so downstream sees silence without any error or end-of-stream.
                return ++*static_cast<int*>(frames) > 15 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
            },
            new int(0), [](gpointer frames) { delete static_cast<int*>(frames); });
        gst_object_unref(output);
        return source;
    };
    CaptureSession session(
        test::listedDriver(test::makeFakeCamera(QStringLiteral("Camera"), QStringLiteral("/dev/video7"),
                                                test::yuy2Caps(320, 240, 30), silentAfter15)),
        std::nullopt);
    EXPECT_TRUE(session.grabFrame());
    // This gives the source time to pass its 15th frame and fall silent, so the second grab waits
    // in vain and must give up.
    QThread::msleep(300);
    EXPECT_FALSE(session.grabFrame());
}

// A service opens its camera again after each failure, for months: a closed session keeps nothing.
TEST(CaptureBackend, AClosedSessionLeavesNoOpenFileBehind) {
    // On Linux, each entry in /proc/self/fd is one of the process's open descriptors.
    const auto openFiles = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    };
    const CaptureFormat format{160, 120, QStringLiteral("smpte"), 30};
    { CaptureSession first(testPatternDriver(), format); } // GStreamer's own start-up is done
    // The baseline is taken after one full session, so files that GStreamer opens once and keeps
    // are not counted as leaks.
    const qsizetype before = openFiles();
    // There are three open, grab and close rounds, so a descriptor kept per session would raise
    // the count by three.
    for (int session = 0; session < 3; ++session) {
        CaptureSession again(testPatternDriver(), format);
        ASSERT_TRUE(again.grabFrame());
    }
    EXPECT_EQ(openFiles(), before);
}

TEST(CaptureBackend, ThePreviewGetsFramesOnlyWhileActive) {
    CaptureSession session(testPatternDriver(), CaptureFormat{320, 240, QStringLiteral("ball"), 30});
    QThread::msleep(200);
    // A null frame after 200 ms shows that frames are not kept while the preview is off.
    EXPECT_TRUE(session.latestFrame().isNull());
    session.setPreviewActive(true);
    QElapsedTimer clock;
    clock.start();
    // Preview frames arrive asynchronously, so the test polls for up to 3 s instead of checking
    // once.
    while (session.latestFrame().isNull() && clock.elapsed() < 3000) {
        QThread::msleep(10);
    }
    const QImage frame = session.latestFrame();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.size(), QSize(320, 240));
}

} // namespace
} // namespace skyloupe
