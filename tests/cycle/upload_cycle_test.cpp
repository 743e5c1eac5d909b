/*
 * Tests of the upload cycle, driven through a RecordingHost instead of windows. The fixture wires
 * one host, one FtpConnection on a plain QObject context, and one UploadCycle over the fixture's
 * settings. Each test changes state.settings, calls toggle, tick or runCycle, and then reads what
 * the host recorded. Grabs and finishing run on another thread, so tests pump events with
 * processEventsUntil until isCycleUnderWay is false and the runner has no worker left before they
 * check anything. Fake FTP servers check the commands and bytes sent, real ones check the stored
 * files, and dated copies are also tested alone.
 */
#include "capture/capture_backend.h"
#include "core/program_state.h"
#include "cycle/dated_copy.h"
#include "cycle/recording_host.h"
#include "cycle/upload_cycle.h"
#include "imaging/bmp_codec.h"
#include "imaging/image_support.h"
#include "test_support.h"
#include "transfer/fake_ftp_server.h"
#include "transfer/real_ftp_server.h"
#include "transfer/upload_support.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace skyloupe {
namespace {

using test::RecordingHost;

class UploadCycleTest : public testing::Test {
protected:
    // TempFramePath is a global, so each test points it into its own temporary folder and the
    // bitmap of a grabbed frame lands there.
    void SetUp() override { TempFramePath = dir.filePath(QStringLiteral("temp.bmp")); }

    test::IsolatedHome home;
    test::FreshUploadState state;
    QTemporaryDir dir;
    RecordingHost host;
    QObject uiContext;
    // Members are built in declaration order, so the host and settings exist before the connection
    // and cycle that hold them, and they are destroyed in reverse, so the cycle goes first.
    FtpConnection connection{&uiContext, host};
    // The cycle keeps using state.settings after construction, so a test that edits them later
    // changes what the next cycle or tick sees.
    UploadCycle cycle{host, connection, state.settings};
};

// The switch starts off; toggling it on shows the "Stop" caption, starts the host's timer and
// shows the status line.
TEST_F(UploadCycleTest, TheSwitchKeepsItsStateAndItsCaptionShowsIt) {
    EXPECT_FALSE(cycle.isUploadingOn());
    state.settings.upload.refreshSeconds = 15;
    cycle.toggle();
    EXPECT_TRUE(cycle.isUploadingOn());
    EXPECT_EQ(host.caption, QStringLiteral("Stop"));
    EXPECT_TRUE(host.isTimerOn);
    EXPECT_TRUE(host.isStatusVisible);

    // A language applied while uploading: the caption is the new language's "Stop", uploading goes on,
    // and the switch stops it.
    setLanguageFile(std::make_shared<const LanguageFile>(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/Polski.ini")));
    // showSwitch only rewrites the caption from the current language; the switch and the timer
    // stay as they are.
    cycle.showSwitch();
    EXPECT_EQ(host.caption, QStringLiteral("Zatrzymaj"));
    EXPECT_TRUE(cycle.isUploadingOn());
    EXPECT_TRUE(host.isTimerOn);
    // English is restored so the captions checked at the end read "Start" and "Stop".
    setLanguageFile(std::make_shared<const LanguageFile>(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/English.ini")));

    // A language file without "Run" and "Stop" leaves both captions empty: the switch still works.
    setLanguageFile(std::make_shared<const LanguageFile>(dir.filePath(QStringLiteral("none.ini"))));
    // The file named here does not exist in the temporary folder, so no captions can be found, yet
    // toggling still turns uploading off and on.
    cycle.toggle();
    EXPECT_FALSE(cycle.isUploadingOn());
    EXPECT_FALSE(host.isTimerOn);
    cycle.toggle();
    EXPECT_TRUE(cycle.isUploadingOn());
    setLanguageFile(std::make_shared<const LanguageFile>(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/English.ini")));

    // Switching off puts back the "Start" caption, stops the timer and hides the status line.
    cycle.toggle();
    EXPECT_FALSE(cycle.isUploadingOn());
    EXPECT_EQ(host.caption, QStringLiteral("Start"));
    EXPECT_FALSE(host.isTimerOn);
    EXPECT_FALSE(host.isStatusVisible);
}

TEST_F(UploadCycleTest, TheCountdown) {
    // Each call is one second of the countdown.
    const auto tick = [](UploadCycle& cycle, int count) {
        for (int i = 0; i < count; ++i) {
            cycle.tick();
        }
    };
    struct Case {
        const char* what;
        std::function<void(UploadCycle&, RecordingHost&)> run;
        int expectedGrabs;
        const char* expectedStatus; // the label's text after the run
    };
    // No case sets a grab, so every cycle fails with "no camera" and reports a frame not saved.
    const Case cases[] = {
        {"interval 1: every tick is a cycle, and the label shows 0 just before it",
         [&](UploadCycle& cycle, RecordingHost&) {
             // With an interval of 1, every tick runs a cycle: three ticks give three grabs.
             state.settings.upload.refreshSeconds = 1;
             cycle.toggle();
             tick(cycle, 3);
         },
         // (no camera: each cycle's failure is told, with the count begun again)
         3, "No picture from the camera since 12:00:00: no camera. Next try in 1 s."},
        {"stopped at 20 of 60 and started again: the first cycle comes 40 ticks later",
         [&](UploadCycle& cycle, RecordingHost& host) {
             // Default settings give a 60-second interval. The count reached before the stop is
             // kept, so after 20 ticks and a restart, 39 more ticks reach 59 with no grab and the
             // 40th runs the cycle.
             cycle.toggle();
             tick(cycle, 20);
             cycle.toggle();
             cycle.toggle();
             tick(cycle, 39);
             EXPECT_EQ(host.grabs, 0);
             tick(cycle, 1);
         },
         1, "No picture from the camera since 12:00:00: no camera. Next try in 60 s."},
        {"the interval lowered below the count: the next tick runs the cycle",
         [&](UploadCycle& cycle, RecordingHost&) {
             cycle.toggle();
             tick(cycle, 30);
             // After 30 ticks the interval drops to 10, so the count is already past it and the
             // very next tick runs the cycle.
             state.settings.upload.refreshSeconds = 10; // as the server settings window's Save does
             tick(cycle, 1);
         },
         1, "No picture from the camera since 12:00:00: no camera. Next try in 10 s."},
    };
    for (const Case& c : cases) {
        // The fixture's settings are shared by all cases, so the upload settings are reset to stop
        // one case's interval from leaking into the next.
        state.settings.upload = {};
        // A fresh host, connection and cycle per case let the grab and not-saved counts start from
        // zero.
        RecordingHost caseHost;
        FtpConnection caseConnection{&uiContext, caseHost};
        UploadCycle caseCycle{caseHost, caseConnection, state.settings};
        // A fixed clock makes the "since 12:00:00" in the expected status text hold.
        caseCycle.setClock([] { return QDateTime(QDate(2026, 12, 13), QTime(12, 0)); });
        c.run(caseCycle, caseHost);
        EXPECT_EQ(caseHost.grabs, c.expectedGrabs) << c.what;
        EXPECT_EQ(caseHost.status, QString::fromUtf8(c.expectedStatus)) << c.what;
        EXPECT_EQ(caseHost.framesNotSaved, caseHost.grabs) << c.what; // no camera: no frame is ever saved
    }
}

// No grab is set, so the frame is not saved, no worker starts and no dated copy reaches the images
// folder, even though copies are on.
TEST_F(UploadCycleTest, AFrameThatIsNotSavedEndsTheCycleBeforeAnythingIsSent) {
    state.settings.upload.refreshSeconds = 1;
    state.settings.upload.keepDatedCopies = true;
    state.settings.upload.imagesDirectory = dir.path();
    cycle.toggle();
    cycle.tick();
    EXPECT_EQ(host.framesNotSaved, 1);
    EXPECT_FALSE(cycle.runner().isWorkerRunning());
    EXPECT_TRUE(host.isTimerOn); // what happens next is the host's choice
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

TEST_F(UploadCycleTest, AFrameThatCannotBeSavedOrFinishedIsToldAndSendsNothing) {
    struct Case {
        const char* what;
        std::function<void()> spoil; // makes this cycle fail
        bool notSaved;               // frameNotSaved, else showError
        const char* reasonPart;
    };
    const QString finished = dir.filePath(QStringLiteral("temp.jpg"));
    // Each case spoils one step of the cycle. The first two fail before the frame is saved and go
    // to frameNotSaved; the third fails while the JPEG is written and goes to showError.
    const Case cases[] = {
        {"the camera gives no picture",
         [&] { host.grab = [] { return Result<Bitmap>(Failure{QStringLiteral("no picture came from X")}); }; }, true,
         "no picture came from X"},
        {"the frame file cannot be written",
         [&] {
             // A plain file named "file" stands where the frame's folder would be, so the bitmap
             // at file/temp.bmp cannot be written.
             test::writeFile(dir.filePath(QStringLiteral("file")), "a file where the folder should be");
             TempFramePath = dir.filePath(QStringLiteral("file/temp.bmp"));
         },
         true, "file/temp.bmp"},
        {"the finished picture cannot be written", [&] { QDir().mkpath(finished); }, false, "temp.jpg"},
    };
    state.settings.upload.refreshSeconds = 1;
    cycle.toggle();
    for (const Case& c : cases) {
        // Each case starts from a grab that works, a 16×8 bitmap, and undoes what the previous
        // case spoiled.
        host.grab = [] { return Result<Bitmap>(Bitmap(16, 8, PixelFormat::Bgr24)); };
        // The second case moves TempFramePath, so it is set back here.
        TempFramePath = dir.filePath(QStringLiteral("temp.bmp"));
        // The third case leaves a folder at the JPEG's path, so it is removed before the next
        // case.
        QDir(finished).removeRecursively();
        host.framesNotSaved = 0;
        host.notSavedReasons.clear();
        host.errors.clear();
        c.spoil();
        ASSERT_TRUE(host.isTimerOn) << c.what;
        cycle.tick();
        // The grab runs on another thread, so events are pumped until the cycle has ended.
        ASSERT_TRUE(test::processEventsUntil([&] { return !cycle.isCycleUnderWay(); })) << c.what;
        const QStringList reasons = c.notSaved ? host.notSavedReasons : host.errors;
        ASSERT_EQ(reasons.size(), 1) << c.what;
        EXPECT_TRUE(reasons[0].contains(QString::fromUtf8(c.reasonPart))) << c.what << ": " << reasons[0].toStdString();
        // Exactly one report per failure, across both channels.
        EXPECT_EQ(host.framesNotSaved + host.errors.size(), 1) << c.what;
        EXPECT_TRUE(host.isTimerOn) << c.what; // the countdown goes on; what else happens is the host's choice
        // A cycle that ends early still leaves no worker behind.
        EXPECT_EQ(cycle.runner().latestWorker(), nullptr) << c.what;
    }
    cycle.toggle();
}

// The wait for a frame and the finishing run away from the user-interface thread, with the settings
// in force when the cycle started; the countdown holds meanwhile, and the cycle ends whole even when
// it is destroyed under way (the program closing).
TEST_F(UploadCycleTest, TheWaitForAFrameAndTheFinishingLeaveTheUserInterfaceFree) {
    test::FakeFtpServer server;
    state.settings.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"), QStringLiteral("/"),
                             true};
    state.settings.upload.refreshSeconds = 1;
    state.settings.image = {};
    state.settings.image.resize = true;
    state.settings.image.resizeWidth = 8;
    state.settings.image.resizeHeight = 4;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The grab blocks on a shared future, which holds the cycle under way until release is set.
    host.grab = [released] {
        released.wait();
        return Result<Bitmap>(Bitmap(16, 8, PixelFormat::Bgr24));
    };
    cycle.toggle();
    cycle.tick();
    EXPECT_TRUE(cycle.isCycleUnderWay());
    // The JPEG checked below is still 8×4, so the cycle uses the settings it copied when it
    // started.
    state.settings.image.resizeWidth = 4; // the window changes the settings while the cycle waits
    // Three ticks while the cycle waits start no second grab: the count stays 1.
    for (int i = 0; i < 3; ++i) {
        cycle.tick();
    }
    EXPECT_EQ(host.grabs, 1);
    release.set_value();
    ASSERT_TRUE(test::processEventsUntil([&] { return server.received().size() > 0; }));
    ASSERT_TRUE(test::processEventsUntil([&] { return cycle.runner().latestWorker() == nullptr; }));
    // The ticks while the cycle was under way were not counted.
    EXPECT_TRUE(host.status.endsWith(QStringLiteral("Next upload in %1 s.").arg(state.settings.upload.refreshSeconds)))
        << host.status.toStdString();
    // The fake server keeps the bytes it received; they decode as a JPEG of the 8×4 size in force
    // when the grab began.
    const QImage published = QImage::fromData(server.received(), "JPEG");
    EXPECT_EQ(published.size(), QSize(8, 4));
    cycle.toggle();

    // Destroyed while its grab waits: the cycle's thread is waited for, and nothing is left behind.
    std::promise<void> entered;
    std::promise<void> later;
    // A second cycle shares the fixture's host and connection and is run directly, without the
    // switch.
    auto closing = std::make_unique<UploadCycle>(host, connection, state.settings);
    // The grab first signals that it has started on the cycle's thread, then blocks until later is
    // set.
    host.grab = [&entered, waited = later.get_future().share()] {
        entered.set_value();
        waited.wait();
        return Result<Bitmap>(Failure{QStringLiteral("closed")});
    };
    closing->runCycle();
    // Waiting here makes sure the grab is really under way before the cycle is destroyed.
    entered.get_future().wait();
    // The releaser thread sets the future while reset() runs, so the destructor's wait for the
    // cycle's thread can finish.
    std::thread releaser([&later] { later.set_value(); });
    closing.reset();
    releaser.join();
}

// Switched off while a countdown's cycle waits for its frame: nothing is sent and the switch stays
// off. A cycle asked for directly (F5, --once) still sends.
TEST_F(UploadCycleTest, SwitchedOffWhileTheFrameIsOnItsWayNothingIsSent) {
    test::FakeFtpServer server;
    state.settings.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"), QStringLiteral("/"),
                             true};
    state.settings.upload.refreshSeconds = 1;
    // First a cycle started by a tick, then one asked for with runCycle; the fixture's switch is
    // turned on again for the second pass.
    for (const bool byCountdown : {true, false}) {
        std::promise<void> release;
        host.grab = [released = release.get_future().share()] {
            released.wait();
            return Result<Bitmap>(Bitmap(16, 8, PixelFormat::Bgr24));
        };
        cycle.toggle();
        if (byCountdown) {
            cycle.tick();
        } else {
            cycle.runCycle();
        }
        ASSERT_TRUE(cycle.isCycleUnderWay());
        // Switched off while the grab is still blocked.
        cycle.toggle();
        release.set_value();
        ASSERT_TRUE(test::processEventsUntil([&] { return !cycle.isCycleUnderWay(); }));
        EXPECT_FALSE(cycle.isUploadingOn());
        ASSERT_TRUE(test::processEventsUntil([&] { return cycle.runner().latestWorker() == nullptr; }));
        // The server's commands add up over both passes, so the countdown pass stores nothing and
        // the direct pass stores kamera.jpg once.
        EXPECT_EQ(server.commands().count(QStringLiteral("STOR kamera.jpg")), byCountdown ? 0 : 1) << byCountdown;
    }
    // The second pass also switched off, so the timer ends off.
    EXPECT_FALSE(host.isTimerOn);
}

TEST(DatedCopy, NamesNeverHoldFolderSeparatorsAndNeverReplaceAFile) {
    QTemporaryDir dir;
    const QString finished = dir.filePath(QStringLiteral("temp.jpg"));
    test::writeFile(finished, "picture");
    const QString folder = dir.filePath(QStringLiteral("copies"));
    QDir().mkpath(folder);
    const QDateTime moment(QDate(2026, 12, 13), QTime(9, 5, 7));

    // In this locale the short date has slashes. The name turns them into dashes: 12/13/26 at
    // 9:05:07 AM becomes "12-13-26 9-05-07 AM.jpg".
    const QLocale us(QLocale::English, QLocale::UnitedStates); // short date "M/d/yy"
    const QString path = datedCopyPath(folder, finished, moment, us);
    EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
    EXPECT_FALSE(QFileInfo(path).fileName().contains(QLatin1Char('/')));
    EXPECT_TRUE(path.endsWith(QStringLiteral("12-13-26 9-05-07 AM.jpg"))) << path.toStdString();

    // keepDatedCopy copies the finished file to the same path that datedCopyPath gives.
    const Result<QString> kept = keepDatedCopy(finished, folder, moment, us);
    ASSERT_TRUE(kept.ok()) << kept.reason().toStdString();
    EXPECT_EQ(*kept, path);
    EXPECT_EQ(test::readFile(path), "picture");
    // New content at the same moment leads the next copy to the same name, which must be refused.
    test::writeFile(finished, "newer picture, same second");

    struct Case {
        const char* what;
        QString folder;
        const char* reasonPart;
    };
    // Each failure is told through a reason that contains the given text.
    const Case failures[] = {
        {"the name is taken", folder, "already there"},
        {"no folder chosen", QString(), "no folder"},
        {"a folder that is not there", dir.filePath(QStringLiteral("missing")), "does not exist"},
    };
    for (const Case& c : failures) {
        const Result<QString> copied = keepDatedCopy(finished, c.folder, moment, us);
        ASSERT_FALSE(copied.ok()) << c.what;
        EXPECT_TRUE(copied.reason().contains(QString::fromUtf8(c.reasonPart)))
            << c.what << ": " << copied.reason().toStdString();
    }
    // The refused copy did not overwrite the first one.
    EXPECT_EQ(test::readFile(path), "picture");
    // Hidden files count too, so a refused copy leaves no partial file in the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
}

// The whole road with the test pattern and a real FTP server: uploads every second, finished
// JPEGs of the configured size on the server, a dated copy, the log lines, and stop.
TEST_F(UploadCycleTest, PublishesFinishedPicturesToARealServer) {
    test::RealFtpServer server;
    // The test stops here without a Python FTP server.
    ASSERT_TRUE(server.isRunning()) << "python3-pyftpdlib is needed (./test.sh installs it)";
    state.settings.server = {server.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"),
                             QStringLiteral("/"), true};
    const QString copies = dir.filePath(QStringLiteral("copies"));
    QDir().mkpath(copies);
    state.settings.upload.refreshSeconds = 1;
    state.settings.upload.keepDatedCopies = true;
    state.settings.upload.imagesDirectory = copies;
    state.settings.image = {};
    state.settings.image.resize = true;
    state.settings.image.resizeWidth = 200;
    state.settings.image.resizeHeight = 150;
    host.useCamera(CaptureFormat{320, 240, QStringLiteral("smpte"), 30});
    // The clock gains one second on each call, so the two dated copies get different names.
    cycle.setClock([n = 0]() mutable { return QDateTime(QDate(2026, 12, 13), QTime(10, 0, n++)); });

    cycle.toggle();
    for (int uploads = 0; uploads < 2; ++uploads) {
        // Each tick waits until the host's timer is on again.
        ASSERT_TRUE(test::processEventsUntil([&] { return host.isTimerOn; }));
        cycle.tick();
        // A tick starts one cycle; the loop waits until that cycle and its worker have finished.
        ASSERT_TRUE(
            test::processEventsUntil([&] { return !cycle.isCycleUnderWay() && !cycle.runner().isWorkerRunning(); }));
    }
    cycle.toggle();
    ASSERT_TRUE(test::processEventsUntil([&] { return cycle.runner().latestWorker() == nullptr; }));
    EXPECT_FALSE(host.isTimerOn);

    const QImage published(server.stored(QStringLiteral("kamera.jpg")));
    EXPECT_EQ(published.size(), QSize(200, 150));
    // Two cycles, two dated copies.
    EXPECT_EQ(QDir(copies).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(QLatin1Char('\n')).toStdString();
    QStringList texts;
    for (const QString& line : host.log) {
        // Drops the "[time] " prefix and any " (reason)", so only the fixed text of each line is
        // compared.
        texts << line.mid(line.indexOf(QStringLiteral("] ")) + 2).section(QStringLiteral(" ("), 0, 0);
    }
    // Only one "Connected" line appears for two uploads, so the second cycle reuses the
    // connection.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Connected to the server"), QStringLiteral("Picture uploaded"),
                                  QStringLiteral("Picture uploaded")}));
}

TEST_F(UploadCycleTest, BitmapsGoThroughTheCycleUnderTheirOwnName) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning()) << "python3-pyftpdlib is needed (./test.sh installs it)";
    state.settings.server = {server.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"),
                             QStringLiteral("/"), true};
    state.settings.upload.refreshSeconds = 1;
    // With sendAsJpeg off and default image settings, the bitmap is sent at the camera's 320×240
    // under the name kamera.bmp.
    state.settings.upload.sendAsJpeg = false;
    state.settings.image = {};
    state.settings.upload.keepDatedCopies = true;
    state.settings.upload.imagesDirectory = dir.filePath(QStringLiteral("copies"));
    QDir().mkpath(state.settings.upload.imagesDirectory);
    // A free text of solid block characters at the top left; the test expects white at (10, 10).
    state.settings.text = {
        TopLeft, 0, 0xFFFFFF, 20, true, false, QStringLiteral("DejaVu Sans"), QStringLiteral("█████")};
    host.useCamera(CaptureFormat{320, 240, QStringLiteral("smpte"), 30});

    cycle.toggle();
    ASSERT_TRUE(test::processEventsUntil([&] { return host.isTimerOn; }));
    cycle.tick();
    ASSERT_TRUE(
        test::processEventsUntil([&] { return !cycle.isCycleUnderWay() && cycle.runner().latestWorker() == nullptr; }));
    cycle.toggle();

    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFile::exists(server.stored(QStringLiteral("kamera.jpg"))));
    const Bitmap published = readBmpFile(server.stored(QStringLiteral("kamera.bmp")));
    EXPECT_EQ(QSize(published.width(), published.height()), QSize(320, 240));
    EXPECT_EQ(test::pixelAt(published, 10, 10), (test::Rgb{255, 255, 255})) << "the free text";
    // The test pattern's top right is pure blue, so the text did not cover the whole frame.
    EXPECT_EQ(test::pixelAt(published, 300, 10), (test::Rgb{0, 0, 255})) << "the test pattern's blue bar";
    // The dated copy keeps the .bmp extension.
    EXPECT_TRUE(QDir(state.settings.upload.imagesDirectory)
                    .entryList(QDir::Files)
                    .constFirst()
                    .endsWith(QStringLiteral(".bmp")));
}

// A failed upload is shown in the countdown, with its time and reason, until one arrives again.
TEST_F(UploadCycleTest, TheCountdownSaysThatTheLastUploadFailedUntilOneArrives) {
    test::FakeFtpServer server;
    // The first STOR is refused with 553 and the second is accepted, so the first cycle fails and
    // the second uploads.
    server.setReplies("STOR", {"553 Could not create file", "150 Ok"});
    state.settings.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"), QStringLiteral("/"),
                             true};
    state.settings.upload.refreshSeconds = 5;
    host.useCamera(CaptureFormat{160, 120, QStringLiteral("smpte"), 30});
    // A fixed clock puts "12:58:54" into the failure text.
    cycle.setClock([] { return QDateTime(QDate(2026, 12, 13), QTime(12, 58, 54)); });
    const auto oneCycle = [&] {
        ASSERT_TRUE(test::processEventsUntil([&] { return host.isTimerOn; }));
        cycle.runCycle();
        ASSERT_TRUE(
            test::processEventsUntil([&] { return !cycle.isCycleUnderWay() && !cycle.runner().isWorkerRunning(); }));
        ASSERT_TRUE(test::processEventsUntil([&] { return cycle.runner().latestWorker() == nullptr; }));
        // One tick after the cycle takes the 5-second countdown to 4, which gives the "Next try in
        // 4 s." checked below.
        cycle.tick();
    };
    cycle.toggle();
    oneCycle();
    // The failure text holds the time and the server's whole reply.
    EXPECT_TRUE(host.lastUploadFailed);
    EXPECT_EQ(host.status,
              QStringLiteral("Last upload failed at 12:58:54: 553 Could not create file. Next try in 4 s."));
    oneCycle();
    // A cycle that uploads clears the failure flag and puts "Last upload: …" back in the status.
    EXPECT_FALSE(host.lastUploadFailed);
    EXPECT_TRUE(host.status.startsWith(QStringLiteral("Last upload: "))) << host.status.toStdString();
    EXPECT_TRUE(host.status.endsWith(QStringLiteral(". Next upload in 4 s."))) << host.status.toStdString();
    cycle.toggle();
}

// A cycle that gets no picture is told as a failed upload is: the reason stays in the status line
// through the countdown, the host hears of it (the tray's warning, the stale picture) until a cycle
// gets a picture again. Whether no camera could be readied or the grab on the cycle's thread failed.
TEST_F(UploadCycleTest, ACameraThatGivesNoPictureIsToldUntilAPictureComes) {
    struct Case {
        const char* what;
        // A null grab makes cycleFrameGrab fail with "no camera".
        FrameGrab grab; // none: the camera cannot be readied
        const char* reason;
    };
    const Case cases[] = {
        {"no camera could be readied", nullptr, "no camera"},
        {"the camera ended its stream",
         [] {
             return Result<Bitmap>(
                 Failure{QStringLiteral("no picture came from Garden (the camera ended its stream)")});
         },
         "no picture came from Garden (the camera ended its stream)"},
    };
    test::FakeFtpServer server;
    state.settings.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"), QStringLiteral("/"),
                             true};
    state.settings.upload.refreshSeconds = 5;
    QTime now(12, 58, 54);
    // The clock reads now by reference, so each cycle uses the time set just before it.
    cycle.setClock([&] { return QDateTime(QDate(2026, 12, 13), now); });
    cycle.toggle();
    const auto oneCycle = [&] {
        cycle.runCycle();
        ASSERT_TRUE(test::processEventsUntil([&] {
            return !cycle.isCycleUnderWay() && !cycle.runner().isWorkerRunning() &&
                   cycle.runner().latestWorker() == nullptr;
        }));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.grab = c.grab;
        now = QTime(12, 58, 54);
        oneCycle();
        // The second failure comes later, but the status keeps the first failure's time, 12:58:54,
        // with the latest reason.
        now = QTime(12, 59, 10); // the time stays the first failure's; the reason is the latest
        oneCycle();
        const QString failure = QStringLiteral("No picture from the camera since 12:58:54: ") +
                                QString::fromUtf8(c.reason) + QStringLiteral(".");
        // Right after a cycle the countdown shows the full 5 s; one tick later it shows 4 s.
        EXPECT_EQ(host.status, failure + QStringLiteral(" Next try in 5 s."));
        cycle.tick();
        EXPECT_EQ(host.status, failure + QStringLiteral(" Next try in 4 s."));
        EXPECT_TRUE(host.cameraFailed);

        // A working test-pattern camera ends the failure. The last frame's time is the current
        // clock value, 12:59:10.
        host.useCamera(CaptureFormat{160, 120, QStringLiteral("smpte"), 30});
        oneCycle();
        EXPECT_FALSE(host.cameraFailed);
        EXPECT_EQ(host.cameraLastFrame, QDateTime(QDate(2026, 12, 13), now));
        cycle.tick();
        // After a tick the status is the normal "Last upload" countdown again.
        EXPECT_TRUE(host.status.startsWith(QStringLiteral("Last upload: "))) << host.status.toStdString();
    }
    cycle.toggle();
}

} // namespace
} // namespace skyloupe
