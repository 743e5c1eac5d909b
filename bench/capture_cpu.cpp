// CPU the process spends per second of wall time with the built-in test-pattern driver at
// 1280x720 and 30 frames per second: driver open with the live picture off, then on (painted into a
// 640x480 control, scaled). Goals: at most 2 % of one core with the live picture off, 15 % with it on.
// Run it through bench/capture_cpu.sh, which gives it a display and its own settings folder.

#include "gui/Videocap.h"
#include "capture/device_settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `seconds` and returns the CPU used per wall second, in percent of one core.
double measure(int seconds) {
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return 100.0 * (cpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    using namespace skyloupe;
    rememberFormat(QStringLiteral("test-pattern"), {1280, 720, QStringLiteral("smpte"), 30});
    TVideoCap capture;
    capture.resize(640, 480);
    capture.setPreviewScaleToWindow(true);
    capture.setPreviewScaleProportional(true);
    capture.show();
    capture.setDriverIndex(0);
    capture.setDriverOpen(true);
    measure(1); // settle
    const double previewOff = measure(5);
    capture.setVideoPreview(true);
    measure(1);
    const double previewOn = measure(5);
    std::printf("Test pattern 1280x720 at 30 fps, CPU per wall second (percent of one core):\n");
    std::printf("  driver open, live picture off: %5.1f %%  (goal at most 2 %%)\n", previewOff);
    std::printf("  live picture on:               %5.1f %%  (goal at most 15 %%)\n", previewOn);
    return 0;
}
