// CPU the process spends per second of wall time with the capture control at 1280x720 and 30 frames
// per second, for three drivers: the built-in test pattern (drawn once and repeated), and two
// cameras whose frames come anew each time and take a camera's way through the device's element,
// the decoder and the converter: a moving ball delivered as YUY2, and the same as MJPEG. Each is
// measured with the driver open and the live picture off, then on (painted into a 640x480 control,
// scaled). A real camera makes its frames in its own hardware, so the cameras here play frames made
// before the measuring starts; the row "camera alone" is what playing them costs without the program.
// Goals: the test pattern at most 2 % of one core with the live picture off and 15 % with it on;
// each camera at most 3 % and 20 %.
// Run it through bench/capture_cpu.sh, which gives it a display and its own settings folder.

#include "capture/device_list.h"
#include "capture/device_settings.h"
#include "capture/fake_cameras.h"
#include "event_loop_cpu.h"
#include "gui/camera_view.h"

#include <QApplication>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace skyloupe;

constexpr int Width = 1280;
constexpr int Height = 720;
constexpr int FramesPerSecond = 30;
constexpr int MeasuredSeconds = 5;

using bench::measure;

// One second of a moving ball, as the frames of a pipeline ending in an appsink.
std::vector<GstBuffer*> recordFrames(const QString& encoder) {
    const QString description =
        QStringLiteral("videotestsrc pattern=ball num-buffers=%1 ! %2 %3 ! appsink name=out sync=false")
            .arg(FramesPerSecond)
            .arg(test::yuy2Caps(Width, Height, FramesPerSecond), encoder);
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline) {
        throw std::runtime_error("cannot record the camera's frames");
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<GstBuffer*> frames;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        frames.push_back(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (frames.empty()) {
        throw std::runtime_error("no frame was recorded");
    }
    return frames;
}

// A live source that plays `frames` over and over at the frame rate, as a camera delivers: each
// frame is pushed when its time has come, from the source's own thread.
GstElement* playFrames(const std::vector<GstBuffer*>& frames, const QString& caps) {
    struct Player {
        const std::vector<GstBuffer*>* frames;
        std::size_t next = 0;
        std::chrono::steady_clock::time_point due;
    };
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstCaps* offered = gst_caps_from_string(caps.toUtf8().constData());
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", offered, nullptr);
    gst_caps_unref(offered);
    auto needData = +[](GstElement* appsrc, guint, gpointer data) {
        auto* player = static_cast<Player*>(data);
        if (player->next == 0) {
            player->due = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_until(player->due);
        player->due += std::chrono::microseconds(1000000 / FramesPerSecond);
        GstBuffer* frame = (*player->frames)[player->next++ % player->frames->size()];
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), gst_buffer_ref(frame));
    };
    g_signal_connect_data(
        source, "need-data", G_CALLBACK(needData), new Player{&frames, 0, {}},
        [](gpointer data, GClosure*) { delete static_cast<Player*>(data); }, GConnectFlags(0));
    return source;
}

// What playing a camera's frames costs without the program: its element into a sink that drops them.
double cameraAlone(const CaptureDriver& camera) {
    GstElement* pipeline = gst_pipeline_new("alone");
    GstElement* source = gst_device_create_element(camera.device.get(), nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    gst_element_link(source, sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    measure(1);
    const double cost = measure(MeasuredSeconds);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return cost;
}

struct Figures {
    double previewOff;
    double previewOn;
};

Figures measureDriver(int index) {
    CameraView capture;
    capture.resize(640, 480);
    capture.setScalesToWindow(true);
    capture.setKeepsProportions(true);
    capture.show();
    capture.setDriverIndex(index);
    capture.setDriverOpen(true);
    measure(1); // settle
    Figures figures{};
    figures.previewOff = measure(MeasuredSeconds);
    capture.setPreviewing(true);
    measure(1);
    figures.previewOn = measure(MeasuredSeconds);
    return figures;
}

// Measures every driver and prints the table; answers the exit code.
int run() {
    initialiseGStreamer();
    rememberFormat(testPatternDriver().stableId, {Width, Height, QStringLiteral("smpte"), FramesPerSecond});
    const std::vector<GstBuffer*> yuy2Frames = recordFrames(QString());
    const std::vector<GstBuffer*> mjpegFrames = recordFrames(QStringLiteral("! jpegenc"));
    const QString yuy2 = test::yuy2Caps(Width, Height, FramesPerSecond);
    const QString mjpeg = test::mjpegCaps(Width, Height, FramesPerSecond);
    auto cameras = std::make_unique<test::FakeCameras>(
        std::vector{test::makeFakeCamera(QStringLiteral("Moving ball, YUY2"), QStringLiteral("/dev/video0"), yuy2,
                                         [&] { return playFrames(yuy2Frames, yuy2); }),
                    test::makeFakeCamera(QStringLiteral("Moving ball, MJPEG"), QStringLiteral("/dev/video1"), mjpeg,
                                         [&] { return playFrames(mjpegFrames, mjpeg); })});
    CaptureDeviceList::program().setProvider(std::move(cameras));

    std::printf("Capture at %dx%d and %d fps, CPU per wall second (percent of one core):\n", Width, Height,
                FramesPerSecond);
    std::printf("  %-30s %14s %14s %14s\n", "driver", "camera alone", "picture off", "picture on");
    bool withinGoals = true;
    for (int index = 0; index < 3; ++index) {
        const CaptureDriver driver = *CaptureDeviceList::program().driverAt(index);
        const double alone = driver.isTestPattern() ? 0.0 : cameraAlone(driver);
        const Figures figures = measureDriver(index);
        const double goalOff = driver.isTestPattern() ? 2.0 : 3.0;
        const double goalOn = driver.isTestPattern() ? 15.0 : 20.0;
        withinGoals = withinGoals && figures.previewOff <= goalOff && figures.previewOn <= goalOn;
        std::printf("  %-30s %13.1f%% %13.1f%% %13.1f%%   (goals %.0f %% and %.0f %%)\n", qPrintable(driver.name),
                    alone, figures.previewOff, figures.previewOn, goalOff, goalOn);
    }
    std::printf("%s\n", withinGoals ? "Within the goals." : "NOT within the goals.");
    return withinGoals ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
