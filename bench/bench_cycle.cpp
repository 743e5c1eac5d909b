// The upload cycle as the main window runs it, without the window: the built-in test pattern at
// 1280x720 and 30 fps, both overlays, JPEG quality 80, a dated copy of every picture, and uploads to a
// local pyftpdlib server started as the tests start it. Two figures:
//
//   block:     how long one cycle holds the user-interface thread (the tick that grabs a settled frame,
//              finishes it and keeps the dated copy, up to the start of the upload worker). The ticks
//              are driven directly, each one after the previous worker ended, so only the
//              user-interface thread's own work is timed. Median and 95th percentile; goal: p95 at most 60 ms.
//   endurance: cycles on the real one-second timer at interval 1. Every cycle's log lines are
//              counted, every file on the server is checked after each upload (a whole JPEG that
//              decodes), and the resident memory and the open files are read at cycle 100 and at the
//              last cycle. Goals: memory growth below 2 MiB, open files flat.
//
// Settings, frames, copies and the server's folder all live in a temporary folder.
// Usage: bench_cycle [--block N] [--cycles N]; bench/cycle_endurance.sh runs it.

#include "capture/capture_backend.h"
#include "core/app_paths.h"
#include "core/languages.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "cycle/upload_cycle.h"
#include "imaging/bmp_codec.h"
#include "process_events.h"
#include "transfer/ftp_connection.h"
#include "transfer/real_ftp_server.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

using namespace skyloupe;

const QSize PictureSize(1280, 720);
constexpr int FramesPerSecond = 30;
constexpr int JpegQuality = 80;
constexpr double BlockGoalMs = 8.0; // half a 60 Hz frame: a live picture never stutters at an upload
constexpr double GrowthGoalMiB = 2.0;
constexpr int FirstMemoryMark = 100;
constexpr int StallSeconds = 60; // no upload ending for this long ends the run as failed

double mebibytes(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

// Resident memory of this process, from /proc/self/statm.
qint64 residentBytes() {
    std::ifstream statm("/proc/self/statm");
    qint64 totalPages = 0;
    qint64 residentPages = 0;
    statm >> totalPages >> residentPages;
    return residentPages * sysconf(_SC_PAGESIZE);
}

// Open file descriptors of this process, the one that lists them not counted.
int openFiles() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count - 1;
}

struct Figures {
    std::vector<double> ms;

    void add(double value) { ms.push_back(value); }
    // Nearest rank.
    double percentile(double p) const {
        if (ms.empty()) {
            return 0.0;
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = std::size_t(std::ceil(p / 100.0 * double(sorted.size())));
        return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    }
    double max() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
    QString summary() const {
        return QStringLiteral("median %1 ms, 95th percentile %2 ms, max %3 ms")
            .arg(percentile(50), 0, 'f', 1)
            .arg(percentile(95), 0, 'f', 1)
            .arg(max(), 0, 'f', 1);
    }
};

// The host of the cycle: frames from the capture session, log lines counted by their text, and the
// upload timer either a real one-second timer or only a flag (when the ticks are driven directly).
class BenchHost final : public CycleHost {
public:
    explicit BenchHost(std::shared_ptr<CaptureSession> camera) : m_camera(std::move(camera)) {}

    void appendLogLine(const QString& line) override {
        // "[date time] text (server reply)"
        const QString text = line.mid(line.indexOf(QStringLiteral("] ")) + 2).section(QStringLiteral(" ("), 0, 0);
        ++logTexts[text];
        if (isFailureText(text)) {
            ++errorLines;
            std::fprintf(stderr, "%s\n", qPrintable(line));
        }
    }
    void showStatus(const QString&) override {}
    void uploadTimerOn() override {
        isTimerOn = true;
        if (timer) {
            timer->start();
        }
    }
    void uploadTimerOff() override {
        isTimerOn = false;
        if (timer) {
            timer->stop();
        }
    }
    void setStatusVisible(bool) override {}
    void setSwitchCaption(const QString&) override {}
    // The main window's grab, timed on the thread that runs it.
    Result<FrameGrab> cycleFrameGrab() override {
        ++grabs;
        return FrameGrab([this, grab = frameGrabFrom(m_camera, QStringLiteral("the test pattern"))] {
            QElapsedTimer clock;
            clock.start();
            Result<Bitmap> frame = grab();
            lastGrabMs = double(clock.nsecsElapsed()) / 1e6;
            return frame;
        });
    }
    void frameNotSaved(const QString& reason) override {
        ++brokenCycles;
        std::fprintf(stderr, "A frame could not be saved: %s\n", qPrintable(reason));
    }
    void showError(const QString& message) override {
        ++brokenCycles;
        std::fprintf(stderr, "Finishing failed: %s\n", qPrintable(message));
    }

    static bool isFailureText(const QString& text) {
        for (const char* key : {"ERR_SendFile", "ERR_SaveCopy", "ConnectFailed"}) {
            if (text == uiText(QString::fromLatin1(key))) {
                return true;
            }
        }
        return false;
    }

    QTimer* timer = nullptr;
    std::map<QString, int> logTexts;
    int errorLines = 0;   // upload, connect and dated-copy failures in the log
    int brokenCycles = 0; // frames not saved, finishing errors
    int grabs = 0;
    std::atomic<double> lastGrabMs = 0.0;
    bool isTimerOn = false;

private:
    std::shared_ptr<CaptureSession> m_camera;
};

// Whether `path` holds a whole JPEG of the test pattern's size: FF D8 first, FF D9 last, and it decodes.
std::optional<QString> jpegProblem(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot be read");
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("\xFF\xD8") || !bytes.endsWith("\xFF\xD9")) {
        return QStringLiteral("not a whole JPEG (%1 bytes)").arg(bytes.size());
    }
    const QImage picture = QImage::fromData(bytes, "JPEG");
    if (picture.isNull()) {
        return QStringLiteral("does not decode");
    }
    if (picture.size() != PictureSize) {
        return QStringLiteral("is %1x%2").arg(picture.width()).arg(picture.height());
    }
    return std::nullopt;
}

// CPU time of the calling thread.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop for `ms` milliseconds.
void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The longest time the user-interface thread stayed away from its event loop while it ran: the
// largest gap between the turns of a zero-interval timer, which fires at every idle turn of the
// loop. This is what a live picture on that thread would stutter by, whatever held the thread.
class LoopGapProbe {
public:
    LoopGapProbe() {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { lap(); });
    }
    void start() {
        m_longestNs = 0;
        m_clock.start();
        m_lastNs = 0;
        m_timer.start();
    }
    double stopMs() {
        lap();
        m_timer.stop();
        return double(m_longestNs) / 1e6;
    }

private:
    void lap() {
        const qint64 now = m_clock.nsecsElapsed();
        m_longestNs = std::max(m_longestNs, now - m_lastNs);
        m_lastNs = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};

class CycleBench {
public:
    CycleBench(BenchHost& host, UploadCycle& cycle, const QDir& serverFolder)
        : m_host(host), m_cycle(cycle), m_serverFolder(serverFolder) {
        QObject::connect(&m_cycle.runner(), &UploadRunner::workerFinished, &m_context,
                         [this](bool succeeded) { uploadEnded(succeeded); });
    }

    // One tick's wall time and the CPU time this thread spent in it, in milliseconds.
    struct TickTimes {
        double wallMs;
        double cpuMs;
    };

    // One tick, timed: its times when it ran a cycle.
    std::optional<TickTimes> timedTick() {
        const int grabsBefore = m_host.grabs;
        const double cpuBefore = threadCpuMs();
        QElapsedTimer clock;
        clock.start();
        m_cycle.tick();
        const double wallMs = double(clock.nsecsElapsed()) / 1e6;
        const double cpuMs = threadCpuMs() - cpuBefore;
        if (m_host.grabs == grabsBefore) {
            return std::nullopt;
        }
        return TickTimes{wallMs, cpuMs};
    }

    // The cycles come faster than one a second here, so their clock moves one second per cycle (from a
    // day back, clear of the later real-time cycles) and every dated copy gets a name of its own.
    bool measureBlock(int cycles, Figures& longest, Figures& block, Figures& cpu, Figures& grab, double& firstMs) {
        m_cycle.setClock([moment = QDateTime::currentDateTime().addDays(-1)]() mutable {
            moment = moment.addSecs(1);
            return moment;
        });
        const auto backToTheRealClock = qScopeGuard([this] { m_cycle.setClock(&QDateTime::currentDateTime); });
        m_cycle.toggle();
        LoopGapProbe probe;
        for (int i = 0; i <= cycles; ++i) {
            const int endedBefore = uploadsEnded;
            probe.start();
            const std::optional<TickTimes> times = timedTick();
            if (!times || !test::processEventsUntil([&] { return uploadsEnded > endedBefore && m_host.isTimerOn; })) {
                std::fprintf(stderr, "Cycle %d of the block run did not end\n", i);
                m_cycle.toggle();
                return false;
            }
            const double longestMs = probe.stopMs();
            if (i == 0) {
                firstMs = longestMs;
            } else {
                longest.add(longestMs);
                block.add(times->wallMs);
                cpu.add(times->cpuMs);
                grab.add(m_host.lastGrabMs);
            }
        }
        m_cycle.toggle();
        return true;
    }

    // Cycles on the real timer until `cycles` uploads ended. Returns false when the run stalled.
    bool runEndurance(int cycles, QTimer& timer, Figures& block) {
        m_target = cycles;
        m_firstMark = std::min(FirstMemoryMark, std::max(1, cycles / 2));
        m_enduranceStart = uploadsEnded;
        m_host.timer = &timer;
        QEventLoop loop;
        QObject::connect(&timer, &QTimer::timeout, &loop, [this, &block] {
            if (const std::optional<TickTimes> times = timedTick()) {
                block.add(times->wallMs);
            }
        });
        m_loop = &loop;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        watchdog.setInterval(StallSeconds * 1000);
        bool stalled = false;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            stalled = true;
            loop.quit();
        });
        QObject::connect(&m_cycle.runner(), &UploadRunner::workerFinished, &watchdog, qOverload<>(&QTimer::start));
        watchdog.start();
        m_wall.start();
        m_cycle.toggle();
        loop.exec();
        m_loop = nullptr;
        if (m_cycle.isUploadingOn()) {
            m_cycle.toggle();
        }
        test::processEventsUntil([&] { return m_cycle.runner().latestWorker() == nullptr; });
        m_host.timer = nullptr;
        return !stalled;
    }

    int uploadsEnded = 0;
    int uploadsFailed = 0;
    int filesChecked = 0;
    int badFiles = 0;
    // Endurance figures.
    int firstMark = 0;
    int lastMark = 0;
    qint64 firstMarkBytes = 0;
    qint64 lastMarkBytes = 0;
    int firstMarkFiles = 0;
    int lastMarkFiles = 0;
    double enduranceSeconds = 0.0;

private:
    void uploadEnded(bool succeeded) {
        ++uploadsEnded;
        if (!succeeded) {
            ++uploadsFailed;
        }
        const QStringList names = m_serverFolder.entryList(QDir::Files | QDir::Hidden);
        if (names.isEmpty()) {
            ++badFiles;
            std::fprintf(stderr, "Upload %d ended with no file on the server\n", uploadsEnded);
        }
        for (const QString& name : names) {
            ++filesChecked;
            if (const std::optional<QString> problem = jpegProblem(m_serverFolder.filePath(name))) {
                ++badFiles;
                std::fprintf(stderr, "Upload %d: %s %s\n", uploadsEnded, qPrintable(name), qPrintable(*problem));
            }
        }
        if (!m_loop) {
            return;
        }
        const int cycle = uploadsEnded - m_enduranceStart;
        if (cycle == m_firstMark) {
            firstMark = cycle;
            firstMarkBytes = residentBytes();
            firstMarkFiles = openFiles();
        }
        if (cycle == m_target) {
            lastMark = cycle;
            lastMarkBytes = residentBytes();
            lastMarkFiles = openFiles();
            enduranceSeconds = double(m_wall.elapsed()) / 1000.0;
            m_cycle.toggle();
            m_loop->quit();
        }
    }

    QObject m_context;
    BenchHost& m_host;
    UploadCycle& m_cycle;
    QDir m_serverFolder;
    QEventLoop* m_loop = nullptr;
    QElapsedTimer m_wall;
    int m_target = 0;
    int m_firstMark = 0;
    int m_enduranceStart = 0;
};

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Nothing of the user's: settings, state and home all in a folder of our own.
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "Cannot create a temporary folder\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(work.filePath(QStringLiteral("state"))));
    qputenv("HOME", QFile::encodeName(work.filePath(QStringLiteral("home"))));
    QGuiApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The upload cycle: user-interface block and endurance."));
    parser.addHelpOption();
    const QCommandLineOption blockOption(QStringLiteral("block"),
                                         QStringLiteral("Cycles driven directly for the block figure (0: none)."),
                                         QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption cyclesOption(QStringLiteral("cycles"),
                                          QStringLiteral("Cycles on the one-second timer (0: none)."),
                                          QStringLiteral("N"), QStringLiteral("1000"));
    parser.addOptions({blockOption, cyclesOption});
    parser.process(application);
    bool blockOk = false;
    bool cyclesOk = false;
    const int blockCycles = parser.value(blockOption).toInt(&blockOk);
    const int enduranceCycles = parser.value(cyclesOption).toInt(&cyclesOk);
    if (!blockOk || !cyclesOk || blockCycles < 0 || enduranceCycles < 0) {
        std::fprintf(stderr, "--block and --cycles take a number of cycles\n");
        return 2;
    }

    const QString programFolder = work.filePath(QStringLiteral("program"));
    const QString copies = work.filePath(QStringLiteral("copies"));
    QDir().mkpath(programFolder);
    QDir().mkpath(copies);
    locateProgramFolders(programFolder);
    setLanguageFile(std::make_shared<const LanguageFile>(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/English.ini")));
    // The program's defaults, as at a first start: both overlays on, JPEG, quality 80.
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    Settings settings;
    loadStoredSettings(store, settings);

    test::RealFtpServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "The FTP server did not start (python3-pyftpdlib is needed)\n");
        return 1;
    }
    settings.server = {server.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"),
                       QStringLiteral("/"), true};
    settings.upload.refreshSeconds = 1;
    settings.upload.sendAsJpeg = true;
    settings.upload.keepDatedCopies = true;
    settings.upload.imagesDirectory = copies;
    settings.image.jpegQuality = JpegQuality;
    settings.text.enabled = true;
    settings.date.enabled = true;

    std::shared_ptr<CaptureSession> camera;
    try {
        camera = std::make_shared<CaptureSession>(
            testPatternDriver(),
            CaptureFormat{PictureSize.width(), PictureSize.height(), QStringLiteral("smpte"), FramesPerSecond});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The test pattern did not start: %s\n", error.what());
        return 1;
    }
    bool cameraFailed = false;
    QObject::connect(camera.get(), &CaptureSession::failed, [&](const QString& message) {
        cameraFailed = true;
        std::fprintf(stderr, "The test pattern failed: %s\n", qPrintable(message));
    });
    runEventsFor(1000); // frames settle

    BenchHost host(camera);
    QObject uiContext;
    FtpConnection connection(&uiContext, host);
    UploadCycle cycle(host, connection, settings);
    CycleBench bench(host, cycle, QDir(server.stored(QString())));

    std::printf("Upload cycle: test pattern %dx%d at %d fps, text and date overlays, JPEG quality %d, dated copy\n",
                PictureSize.width(), PictureSize.height(), FramesPerSecond, JpegQuality);
    std::fflush(stdout);
    bool ok = true;

    if (blockCycles > 0) {
        Figures longest;
        Figures block;
        Figures cpu;
        Figures grab;
        double firstMs = 0.0;
        ok = bench.measureBlock(blockCycles, longest, block, cpu, grab, firstMs) && ok;
        const bool met = longest.percentile(95) <= BlockGoalMs;
        std::printf("UI-thread block per cycle, %zu cycles driven directly:\n", longest.ms.size());
        std::printf("  longest stretch away from the event loop, tick to upload end:  %s  (goal: p95 at most %.0f "
                    "ms: %s)\n",
                    qPrintable(longest.summary()), BlockGoalMs, verdict(met));
        std::printf("  the tick itself:  %s\n", qPrintable(block.summary()));
        std::printf("  the frame grab (on whichever thread runs it):  %s\n", qPrintable(grab.summary()));
        std::printf("  CPU time of the user-interface thread in the tick: %s\n", qPrintable(cpu.summary()));
        std::printf("  first cycle (not counted): %.1f ms\n", firstMs);
        std::fflush(stdout);
    }

    if (enduranceCycles > 0) {
        const int endedBefore = bench.uploadsEnded;
        const int failuresBefore = bench.uploadsFailed;
        const int badBefore = bench.badFiles;
        const int checkedBefore = bench.filesChecked;
        const int errorLinesBefore = host.errorLines;
        const int brokenBefore = host.brokenCycles;
        const std::map<QString, int> logBefore = host.logTexts;
        QTimer timer;
        timer.setInterval(1000);
        Figures timedBlock;
        if (!bench.runEndurance(enduranceCycles, timer, timedBlock)) {
            std::fprintf(stderr, "No upload ended for %d s; the run stopped after %d cycles\n", StallSeconds,
                         bench.uploadsEnded - endedBefore);
            ok = false;
        }
        const int cycles = bench.uploadsEnded - endedBefore;
        const int failedUploads = bench.uploadsFailed - failuresBefore;
        const int errorLines = host.errorLines - errorLinesBefore;
        const int broken = host.brokenCycles - brokenBefore;
        const int bad = bench.badFiles - badBefore;
        std::printf("Endurance: %d cycles at interval 1 on the one-second timer in %.0f s\n", cycles,
                    bench.enduranceSeconds);
        QStringList lines;
        for (const auto& [text, count] : host.logTexts) {
            const auto before = logBefore.find(text);
            if (const int added = count - (before == logBefore.end() ? 0 : before->second); added > 0) {
                lines << QStringLiteral("%1 \"%2\"").arg(added).arg(text);
            }
        }
        std::printf("  log lines: %s\n", qPrintable(lines.join(QStringLiteral(", "))));
        std::printf("  failures: %d uploads failed, %d error lines, %d cycles without a finished frame\n",
                    failedUploads, errorLines, broken);
        std::printf("  server files: %d checks after the uploads ended, %d not a whole decodable JPEG\n",
                    bench.filesChecked - checkedBefore, bad);
        if (bench.lastMark > 0) {
            const double growth = mebibytes(bench.lastMarkBytes - bench.firstMarkBytes);
            std::printf("  resident memory: %.2f MiB at cycle %d, %.2f MiB at cycle %d, growth %.2f MiB"
                        "  (goal below %.0f MiB: %s)\n",
                        mebibytes(bench.firstMarkBytes), bench.firstMark, mebibytes(bench.lastMarkBytes),
                        bench.lastMark, growth, GrowthGoalMiB, verdict(growth < GrowthGoalMiB));
            std::printf("  open files: %d at cycle %d, %d at cycle %d  (goal flat: %s)\n", bench.firstMarkFiles,
                        bench.firstMark, bench.lastMarkFiles, bench.lastMark,
                        verdict(bench.lastMarkFiles <= bench.firstMarkFiles));
        }
        std::printf("  UI-thread block of the timed cycles: %s\n", qPrintable(timedBlock.summary()));
        ok = ok && failedUploads == 0 && errorLines == 0 && broken == 0 && bad == 0 && cycles == enduranceCycles;
    }
    ok = ok && !cameraFailed && host.errorLines == 0 && host.brokenCycles == 0 && bench.uploadsFailed == 0 &&
         bench.badFiles == 0;
    if (connection.isSessionOpen()) {
        connection.disconnectFromServer();
    }
    return ok ? 0 : 1;
}
