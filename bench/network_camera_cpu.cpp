// Network cameras at 1280x720 and 30 frames per second, against the cameras bench/network_cameras.sh
// starts (an MJPEG stream over HTTP, an RTSP stream of H.264, a snapshot address):
//   1. CPU the process spends per second of wall time with the camera open, the live picture off
//      and then on (painted into a 640x480 control, scaled). Goals: MJPEG at most 3 % of one core
//      with the picture off, RTSP at most 15 %; each at most 25 % with it on.
//   2. The time from opening the RTSP camera to its first frame (goal: at most 3 s).
//   3. The time a grab from the snapshot address takes, median of 50, printed for the script to
//      set beside curl's.
//   4. The MJPEG camera goes away and comes back 20 times (CAMERA-URL/down, /up): the seconds from
//      its return until a grab works again (goal: within 10 s, 20 of 20).
// Usage: bench_network_camera_cpu MJPEG-URL RTSP-URL SNAPSHOT-URL CAMERA-URL
//        bench_network_camera_cpu --snapshot SNAPSHOT-URL   (item 3 alone)

#include "capture/device_list.h"
#include "capture/network_cameras.h"
#include "capture/network_source.h"
#include "event_loop_cpu.h"
#include "gui/camera_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace skyloupe;

constexpr int MeasuredSeconds = 6;

using bench::measure;

CaptureDriver camera(const char* name, const char* address) {
    return networkCameraDriver({QString::fromUtf8(name), QUrl(QString::fromUtf8(address))});
}

struct Figures {
    double previewOff;
    double previewOn;
};

Figures measureCamera(const CaptureDriver& driver) {
    CaptureDeviceList::program().setNetworkCameras({driver});
    const int index = CaptureDeviceList::program().indexOf(driver.stableId);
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Grabs from a snapshot address 50 times, then asks it 50 times without decoding; prints both medians.
int measureSnapshot(const CaptureDriver& snapshot) {
    CaptureSession session(snapshot, std::nullopt);
    std::vector<double> grabs;
    for (int round = 0; round < 50; ++round) {
        QElapsedTimer grabbing;
        grabbing.start();
        if (!session.grabFrame()) {
            std::fprintf(stderr, "a grab from the snapshot address failed\n");
            return 1;
        }
        grabs.push_back(double(grabbing.nsecsElapsed()) / 1e9);
    }
    std::printf("snapshot grab median %.6f s\n", median(grabs));
    // Of which the camera's answer alone (the request through souphttpsrc, without decoding).
    std::vector<double> answers;
    const std::atomic<bool> never{false};
    const auto check = cameraCertificateCheck({});
    for (int round = 0; round < 50; ++round) {
        QElapsedTimer asking;
        asking.start();
        if (!askCamera(snapshot.address, {}, check, never)) {
            std::fprintf(stderr, "the snapshot address did not answer\n");
            return 1;
        }
        answers.push_back(double(asking.nsecsElapsed()) / 1e9);
    }
    std::printf("snapshot answer alone median %.6f s\n", median(answers));

    return 0;
}

int run(char** argv) {
    const CaptureDriver mjpeg = camera("MJPEG over HTTP", argv[1]);
    const CaptureDriver rtsp = camera("RTSP, H.264", argv[2]);
    const CaptureDriver snapshot = camera("Snapshot address", argv[3]);
    bool withinGoals = true;

    std::printf("Network cameras at 1280x720, 30 fps, CPU per wall second (percent of one core):\n");
    std::printf("  %-20s %14s %14s\n", "camera", "picture off", "picture on");
    for (const auto& [driver, goalOff] : {std::pair{mjpeg, 3.0}, std::pair{rtsp, 15.0}}) {
        const Figures figures = measureCamera(driver);
        withinGoals = withinGoals && figures.previewOff <= goalOff && figures.previewOn <= 25.0;
        std::printf("  %-20s %13.1f%% %13.1f%%   (goals %.0f %% and 25 %%)\n", qPrintable(driver.name),
                    figures.previewOff, figures.previewOn, goalOff);
    }

    std::vector<double> firstFrames;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer opening;
        opening.start();
        const CaptureSession session(rtsp, std::nullopt);
        firstFrames.push_back(double(opening.elapsed()) / 1000.0);
    }
    const double slowestFirstFrame = *std::max_element(firstFrames.begin(), firstFrames.end());
    withinGoals = withinGoals && slowestFirstFrame <= 3.0;
    std::printf("RTSP camera, opening to first frame: median %.2f s, slowest %.2f s of 5 (goal 3 s)\n",
                median(firstFrames), slowestFirstFrame);

    if (measureSnapshot(snapshot) != 0) {
        return 1;
    }

    const QString cameraUrl = QString::fromUtf8(argv[4]);
    auto tellCamera = [&](const char* what) {
        QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"),
                                                   QStringLiteral("/dev/null"), cameraUrl + QString::fromUtf8(what)});
    };
    CaptureSession stream(mjpeg, std::nullopt);
    std::vector<double> returns;
    for (int drop = 0; drop < 20; ++drop) {
        tellCamera("/down");
        while (stream.grabFrame()) {
            measure(0);
        }
        tellCamera("/up");
        QElapsedTimer back;
        back.start();
        while (!stream.grabFrame() && back.elapsed() < 30000) {
            QThread::msleep(50);
        }
        returns.push_back(double(back.elapsed()) / 1000.0);
    }
    const auto within = std::count_if(returns.begin(), returns.end(), [](double seconds) { return seconds <= 10.0; });
    withinGoals = withinGoals && within == 20;
    std::printf("MJPEG camera back after a drop: grabbing again after median %.2f s, slowest %.2f s; %d of 20 "
                "within 10 s\n",
                median(returns), *std::max_element(returns.begin(), returns.end()), int(within));
    std::printf("%s\n", withinGoals ? "Within the goals." : "NOT within the goals.");
    return withinGoals ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--snapshot") == 0) {
        return measureSnapshot(camera("Snapshot address", argv[2]));
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_network_camera_cpu MJPEG-URL RTSP-URL SNAPSHOT-URL CAMERA-URL\n");
        return 2;
    }
    try {
        return run(argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
