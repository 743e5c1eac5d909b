/*
 * Runs the headless service end to end against an FTP server and checks two recoveries: a fake
 * camera that fails and is opened again until a picture is uploaded once more, and a systemd
 * watchdog whose pings stop once an upload cycle is stuck. Each test writes the camera choice into
 * the settings store, sets a one-second refresh, starts HeadlessService and then spins the Qt
 * event loop with processEventsUntil. While it spins it polls what the service leaves behind: the
 * transfer log, the camera's state or the messages on the notify socket.
 */
#include "capture/capture_backend.h"
#include "capture/fake_cameras.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "process_events.h"
#include "service/headless_service.h"
#include "service/notify_socket.h"
#include "transfer/fake_ftp_server.h"
#include "transfer/real_ftp_server.h"
#include "transfer/upload_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// Answers an empty list while the log cannot be opened, so a poll that runs before the service has
// written anything just sees no lines; SkipEmptyParts drops the empty piece after the final
// newline.
QStringList transferLog() {
    QFile file(TransferLogPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The index of the first line after `from` that holds `text`; -1 when none does.
qsizetype lineAfter(const QStringList& lines, qsizetype from, const QString& text) {
    for (qsizetype i = from + 1; i < lines.size(); ++i) {
        if (lines[i].contains(text)) {
            return i;
        }
    }
    return -1;
}

// TRUE ghosts the bin's unlinked pads, so the parsed chain acts as one source element; passing no
// GError leaves parse errors unreported.
GstElement* cameraSource(const char* description) {
    return gst_parse_bin_from_description(description, TRUE, nullptr);
}

TEST(HeadlessService, ACameraThatFailsAndComesBackIsPublishedAgain) {
    test::FreshUploadState state;
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    // Opened first, the camera streams for a moment and then fails; opened again, it fails to start
    // (still away); the third time it works.
    int opened = 0;
    const auto camera = test::makeFakeCamera(
        QStringLiteral("Garden camera"), QStringLiteral("/dev/video7"), test::yuy2Caps(320, 240, 30), [&opened] {
            ++opened;
            const char* caps = "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1";
            // At 30 frames a second, 20 buffers let the first opening stream for about two-thirds
            // of a second before the error; after 1 buffer the second opening fails almost at
            // once; the third adds no identity, so it keeps streaming.
            const QByteArray source = opened == 1   ? "videotestsrc is-live=true ! identity error-after=20"
                                      : opened == 2 ? "videotestsrc is-live=true ! identity error-after=1"
                                                    : "videotestsrc is-live=true";
            return cameraSource((source + " ! capsfilter caps=\"" + caps + "\"").constData());
        });
    test::WithFakeCameras cameras({camera});
    {
        // The store lives in its own scope, so it is gone before the service starts.
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        store.writeInteger(QStringLiteral("Driver"), 1);
        store.writeString(QStringLiteral("DriverId"), test::listedDriver(camera).stableId);
    }
    state.settings.server = {server.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"), {}, false};
    state.settings.upload.refreshSeconds = 1;
    state.settings.upload.remoteBaseName = QStringLiteral("garden");

    HeadlessService service(state.settings);
    service.start();
    // (It opens away from the service's thread, which goes on meanwhile.)
    ASSERT_TRUE(test::processEventsUntil([&] { return service.station().camera().isOpen(); }, 10000));
    qsizetype published = -1;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            const QStringList lines = transferLog();
            const qsizetype stopped = lineAfter(lines, -1, QStringLiteral("] Garden camera stopped: "));
            const qsizetype notSaved =
                stopped < 0 ? -1
                            : lineAfter(lines, stopped, QStringLiteral("] The camera picture could not be saved ("));
            published = notSaved < 0 ? -1 : lineAfter(lines, notSaved, QStringLiteral("] Picture uploaded ("));
            return published >= 0;
        },
        60000))
        << transferLog().join(QLatin1Char('\n')).toStdString();
    // Exactly three openings: the streaming failure, the failed restart and the working one.
    EXPECT_EQ(opened, 3);
    EXPECT_TRUE(service.station().camera().isOpen());
    EXPECT_TRUE(test::readFile(server.stored(QStringLiteral("garden.jpg"))).startsWith("\xFF\xD8\xFF"));
}

// The watchdog is pinged while the cycle lives; a transfer that hangs past the cycle's limits (a
// fault that no time-out ended) stops the pings, so that systemd starts the service again.
TEST(HeadlessService, ACycleStuckPastItsLimitsStopsTheWatchdogsPings) {
    test::FreshUploadState state;
    test::FakeFtpServer server;
    server.stallAfter(100);
    {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        store.writeInteger(QStringLiteral("Driver"), 0);
        store.writeString(QStringLiteral("DriverId"), QStringLiteral("test-pattern"));
    }
    state.settings.server = {server.hostText(), QStringLiteral("camera"), QStringLiteral("s3cret"), {}, true};
    state.settings.upload.refreshSeconds = 1;
    QTemporaryDir runtime;
    test::NotifySocket notify(runtime.filePath(QStringLiteral("notify")));
    ASSERT_TRUE(notify.isBound());
    qputenv("NOTIFY_SOCKET", QFile::encodeName(runtime.filePath(QStringLiteral("notify"))));
    qputenv("WATCHDOG_USEC", "200000"); // a ping every 0.1 s
    // A null shared_ptr with a deleter acts as a scope guard: the deleter still runs when the
    // pointer is destroyed, so both variables are unset even when an ASSERT returns early.
    const std::shared_ptr<void> unset(nullptr, [](void*) {
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
    });
    HeadlessService service(state.settings);
    service.cycle().setStuckLimits({std::chrono::minutes(2), std::chrono::milliseconds(500)});
    service.start();
    const auto pings = [&] { return notify.messages().count(QStringLiteral("WATCHDOG=1")); };
    // The first message must be the readiness notice, sent before any ping.
    ASSERT_TRUE(test::processEventsUntil([&] { return !notify.messages().isEmpty(); }));
    EXPECT_TRUE(notify.messages().constFirst().startsWith(QStringLiteral("READY=1\nSTATUS=")));
    ASSERT_TRUE(test::processEventsUntil([&] { return pings() >= 3; }));

    ASSERT_TRUE(test::processEventsUntil([&] { return server.isStalled(); }, 20000));
    ASSERT_TRUE(test::processEventsUntil([&] { return service.cycle().isStuck(); }));
    // Waits 300 ms so that a ping already sent when the cycle got stuck is counted in whenStuck
    // and not later.
    test::processEventsUntil([] { return false; }, 300); // a ping on its way is counted
    const qsizetype whenStuck = pings();
    // One second is ten ping periods of 0.1 s; the count must not grow in that time.
    test::processEventsUntil([] { return false; }, 1000);
    EXPECT_EQ(pings(), whenStuck);

    service.abortTransfer(); // the end of the program
    EXPECT_TRUE(notify.waitFor(QStringLiteral("STOPPING=1")));
}

} // namespace
} // namespace skyloupe
