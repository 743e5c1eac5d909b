/*
 * Runs the program headless against local test servers (FTP, a fake FTP server that can refuse or
 * stall, SSH, a public site, a notify socket) in an isolated home with its own runtime folder. It
 * checks exit codes, time-stamped log lines, the status record and which files arrive on the
 * servers. The fixture writes the base settings, and the helpers add a server and the test-pattern
 * driver to the same settings file before each run. Some cases run single cycles; others start a
 * long-running service and end it with a signal, checking how it stops.
 */
#include "capture/device_settings.h"
#include "core/settings_store.h"
#include "cycle/public_site.h"
#include "service/notify_socket.h"
#include "service/program_process.h"
#include "test_support.h"
#include "transfer/fake_ftp_server.h"
#include "transfer/real_ftp_server.h"
#include "transfer/ssh_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace skyloupe {
namespace {

// A home of its own with a runtime folder, the test pattern as a small camera, English
// log texts and the given server.
class HeadlessRunTest : public testing::Test {
protected:
    // Saves the current runtime-folder variable so that TearDown can put it back for later cases.
    void SetUp() override {
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // A runtime folder as a session has it: the owner's alone.
        QDir().mkpath(home.path() + QStringLiteral("/runtime"));
        // Owner-only permissions, as a session's runtime folder has.
        QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Set in the test's own environment, so the program started from here inherits it.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path() + QStringLiteral("/runtime")));
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        store.writeString(QStringLiteral("language"), QStringLiteral("English"));
        store.writeString(QStringLiteral("filename"), QStringLiteral("webcam"));
        // Gives the test-pattern driver a small format, so captured pictures stay small.
        rememberFormat(QStringLiteral("test-pattern"), CaptureFormat{320, 240, QStringLiteral("smpte"), 30});
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_oldRuntime); }

    // Writes the password in plain text into the settings file. Each call overwrites the previous
    // case's server.
    static void useServer(const QString& host, const QString& login, const QString& password) {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        store.writeString(QStringLiteral("host"), host);
        store.writeString(QStringLiteral("login"), login);
        store.writeString(QStringLiteral("password"), password);
    }
    // Choosing the driver needs both values. The no-driver case below deletes both to undo this.
    static void useTestPattern() {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        store.writeInteger(QStringLiteral("Driver"), 0);
        store.writeString(QStringLiteral("DriverId"), QStringLiteral("test-pattern"));
    }

    test::IsolatedHome home;

private:
    QByteArray m_oldRuntime;
};

TEST_F(HeadlessRunTest, OnceSaysWithItsStatusWhetherThePictureArrived) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    test::FakeFtpServer refusing;
    refusing.setReplies("STOR", {"553 Could not create file"});
    const struct {
        const char* what;
        QString host;
        const char* password;
        bool hasDriver;
        int status;
        const char* logged;
    } cases[] = {
        {"a server that takes the picture", server.host(), "test-only-password", true, 0, "] Picture uploaded (226"},
        {"a server that refuses the log-in", server.host(), "wrong", true, 1, "] Upload failed ("},
        {"a server that refuses the file", refusing.hostText(), "test-only-password", true, 1,
         "] Upload failed (553 Could not create file)"},
        {"no capture driver chosen", server.host(), "test-only-password", false, 1,
         "] The camera picture could not be saved (no capture driver is chosen"},
    };
    // Before any cycle there is no status.
    const test::ProgramRun none = test::runProgram({QStringLiteral("--status")});
    // Before any cycle has run, --status exits with 2 and says there is no status yet.
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(none.output.startsWith(QStringLiteral("No status yet"))) << none.output.toStdString();
    // The cases share one home, so each run's settings overwrite the last and the log file grows
    // from case to case.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        useServer(item.host, QStringLiteral("camera"), QString::fromUtf8(item.password));
        if (item.hasDriver) {
            useTestPattern();
        } else {
            SettingsStore store;
            store.openKey(SettingsStore::ProgramKey, true);
            store.deleteValue(QStringLiteral("Driver"));
            store.deleteValue(QStringLiteral("DriverId"));
        }
        const test::ProgramRun run = test::runProgram({QStringLiteral("--once")});
        EXPECT_EQ(run.exitCode, item.status) << run.errors.toStdString();
        EXPECT_TRUE(run.output.contains(QString::fromUtf8(item.logged))) << run.output.toStdString();
        // Every line bears its time stamp, and the transfer log file has the same lines.
        for (const QString& line : run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            EXPECT_TRUE(line.startsWith(QLatin1Char('['))) << line.toStdString();
        }
        // The log file collects every case's lines, so only its end is compared with this run's
        // output.
        EXPECT_TRUE(QString::fromUtf8(test::readFile(home.writtenFilesFolder() + QStringLiteral("/logs.txt")))
                        .endsWith(run.output));
        // The status after the program ended: the same answer, for people and as JSON.
        const test::ProgramRun status = test::runProgram({QStringLiteral("--status"), QStringLiteral("--json")});
        EXPECT_EQ(status.exitCode, item.status) << status.output.toStdString();
        // The keys must exist whatever the outcome, including on failure.
        const QJsonObject json = QJsonDocument::fromJson(status.output.toUtf8()).object();
        for (const char* key : {"last_frame", "last_success", "consecutive_failures", "last_error", "next_cycle",
                                "public_check", "version"}) {
            EXPECT_TRUE(json.contains(QString::fromLatin1(key))) << key << ": " << status.output.toStdString();
        }
        // "off" because no public address is set in these settings.
        EXPECT_EQ(json.value(QStringLiteral("public_check")).toString(), QStringLiteral("off"));
        // Consecutive failures are counted above zero exactly when the run failed.
        EXPECT_EQ(json.value(QStringLiteral("consecutive_failures")).toInt() > 0, item.status != 0);
        // The plain --status gives the same exit code as the JSON form.
        EXPECT_EQ(test::runProgram({QStringLiteral("--status")}).exitCode, item.status);
        if (item.status == 0) {
            EXPECT_TRUE(run.output.endsWith(QStringLiteral("] Disconnected from the server\n")));
            // Only the successful case leaves a stored picture, whose first bytes are checked.
            EXPECT_TRUE(test::readFile(server.stored(QStringLiteral("webcam.jpg"))).startsWith("\xFF\xD8\xFF"));
        }
    }
}

TEST_F(HeadlessRunTest, AStopEndsATransferUnderWayWithStatusZeroAndLeavesNothingHalfWritten) {
    // Both stop signals are tried, each with a fresh server and a fresh service.
    for (const int stop : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stop);
        test::FakeFtpServer server;
        server.stallAfter(1000); // takes the first kilobyte of the picture, then hangs
        useServer(server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"));
        useTestPattern();
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        // A refresh of 1 s, so a cycle starts soon after the service does.
        store.writeInteger(QStringLiteral("refresh"), 1);
        store.writeBool(QStringLiteral("format"), false); // a BMP: more than the first kilobyte
        // A snapshot of the settings file, so that a rewrite during the stop can be detected.
        const QByteArray settingsBefore = test::readFile(home.settingsFile());

        test::ProgramProcess service({QStringLiteral("--headless")});
        QElapsedTimer clock;
        clock.start();
        // Polls every 20 ms for up to 60 s until the server has taken its first kilobyte and hung.
        while (!server.isStalled() && clock.elapsed() < 60000) {
            QThread::msleep(20);
        }
        ASSERT_TRUE(server.isStalled()) << service.output().toStdString() << service.errors().toStdString();
        service.signal(stop);
        // The reply time-out is five minutes: only an abort ends the transfer this soon.
        EXPECT_TRUE(service.endedWith(0, 60000)) << service.errors().toStdString();
        EXPECT_TRUE(service.output().endsWith(QStringLiteral("] Stopped\n"))) << "ended in order, the transfer aborted";
        // The folder of written files must hold no partly written file after the stop.
        EXPECT_EQ(test::halfWrittenFiles(home.writtenFilesFolder()), QStringList());
        // The stop must leave the settings file byte-for-byte unchanged.
        EXPECT_EQ(test::readFile(home.settingsFile()), settingsBefore);
    }
}

// SFTP with the test user's ed25519 key, trusting the given host key ("" for none).
void useSftpServer(const QString& host, const test::SshServer& server, const QString& trustedHostKey) {
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeInteger(QStringLiteral("protocol"), 1);
    store.writeString(QStringLiteral("host"), host);
    store.writeString(QStringLiteral("login"), server.user());
    store.writeString(QStringLiteral("directory"), server.uploadFolder());
    store.writeString(QStringLiteral("ssh key file"), test::TestKeys::get().path(QStringLiteral("ed25519")));
    store.writeString(QStringLiteral("ssh host key"), trustedHostKey);
}

// The user's home has no known-hosts file, so trust can come only from the host-key setting. The
// cases run in order on the same server. The unknown and changed keys must fail without storing
// anything, and only the trusted key stores the picture.
TEST_F(HeadlessRunTest, OncePublishesOverSftpOnlyToATrustedHostKey) {
    test::TemporaryHome userHome; // no known_hosts
    test::SshServer server;
    // Skips rather than fails when no SSH server can be started here, and reports why.
    if (!server.isRunning()) {
        GTEST_SKIP() << server.whyNotRunning().toStdString();
    }
    useTestPattern();
    const test::TestKeys& keys = test::TestKeys::get();
    const QString hostKey = keys.fingerprint(QStringLiteral("host"));
    const struct {
        const char* what;
        QString trusted;
        int status;
        QString logged;
    } cases[] = {
        {"an unknown host key", QString(), 1, QStringLiteral("The server's host key is not known: ") + hostKey},
        {"a changed host key", keys.fingerprint(QStringLiteral("otherhost")), 1, QStringLiteral("offered ") + hostKey},
        {"the trusted host key", hostKey, 0, QStringLiteral("] Picture uploaded (SFTP, ")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        useSftpServer(server.host(), server, item.trusted);
        const test::ProgramRun run = test::runProgram({QStringLiteral("--once")});
        EXPECT_EQ(run.exitCode, item.status) << run.errors.toStdString();
        EXPECT_TRUE(run.output.contains(item.logged)) << run.output.toStdString();
        // The picture is stored only in the case that exits with 0.
        EXPECT_EQ(QFile::exists(server.stored(QStringLiteral("webcam.jpg"))), item.status == 0);
    }
    // After the trusted case, the stored picture's first bytes are checked.
    EXPECT_TRUE(test::readFile(server.stored(QStringLiteral("webcam.jpg"))).startsWith("\xFF\xD8\xFF"));
}

TEST_F(HeadlessRunTest, AStopEndsAnSftpTransferUnderWayAndLeavesThePublicPictureAlone) {
    test::SshServer server;
    if (!server.isRunning()) {
        GTEST_SKIP() << server.whyNotRunning().toStdString();
    }
    // A slow line: the picture, a BMP of 230 KB, would take half a minute to cross it.
    test::DelayingRelay slowLine(50, 8000, {server.port()});
    ASSERT_TRUE(slowLine.isRunning());
    // Points the upload at the slow relay rather than straight at the server, trusting the
    // server's own host key.
    useSftpServer(QStringLiteral("127.0.0.2:%1").arg(server.port()), server,
                  test::TestKeys::get().fingerprint(QStringLiteral("host")));
    useTestPattern();
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeBool(QStringLiteral("format"), false);
    store.writeInteger(QStringLiteral("refresh"), 1);

    test::ProgramProcess service({QStringLiteral("--headless")});
    QElapsedTimer clock;
    clock.start();
    const QString temporary = server.stored(QStringLiteral("webcam.part.bmp"));
    // Polls every 20 ms, for up to 60 s, until the temporary part file on the server holds data,
    // which shows the transfer is under way.
    while (QFileInfo(temporary).size() == 0 && clock.elapsed() < 60000) {
        QThread::msleep(20);
    }
    ASSERT_GT(QFileInfo(temporary).size(), 0) << service.output().toStdString() << service.errors().toStdString();
    service.signal(SIGTERM);
    // The service must end with status 0 within 20 s, well before the half minute the transfer
    // would take.
    EXPECT_TRUE(service.endedWith(0, 20000)) << service.errors().toStdString();
    EXPECT_TRUE(service.output().endsWith(QStringLiteral("] Stopped\n"))) << service.output().toStdString();
    // The picture under its public name must not exist, so the stop left no partial picture there.
    EXPECT_FALSE(QFile::exists(server.stored(QStringLiteral("webcam.bmp"))));
}

TEST_F(HeadlessRunTest, OneServiceOnASettingsFileRereadsItOnHangUp) {
    useTestPattern();
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    // An hour between cycles keeps a second cycle out of this case.
    store.writeInteger(QStringLiteral("refresh"), 3600);
    test::ProgramProcess service({QStringLiteral("--headless")});
    ASSERT_TRUE(service.waitForOutput(QStringLiteral("] Uploading every 3600 s\n"))) << service.errors().toStdString();

    // While the service runs, a second headless service or a single cycle on the same settings
    // file must be refused with 1.
    for (const char* second : {"--headless", "--once"}) {
        const test::ProgramRun refused = test::runProgram({QString::fromUtf8(second)});
        EXPECT_EQ(refused.exitCode, 1) << second;
        EXPECT_TRUE(refused.errors.contains(QStringLiteral("already uploads with the settings file"))) << second;
    }

    // Changes the interval in the file. SIGHUP then makes the running service reread it, which its
    // log line shows with the new value of 7 s.
    ASSERT_EQ(test::runProgram({QStringLiteral("--set"), QStringLiteral("refresh=7")}).exitCode, 0);
    service.signal(SIGHUP);
    EXPECT_TRUE(service.waitForOutput(QStringLiteral("] Settings read again; uploading every 7 s\n")));

    service.signal(SIGTERM);
    EXPECT_TRUE(service.endedWith(0));
    // The lock went with the service.
    useServer(QStringLiteral("127.0.0.1:1"), QStringLiteral("anna"), QStringLiteral("x"));
    // Only the absence of the refusal text is checked here; the run's exit code is not.
    EXPECT_FALSE(test::runProgram({QStringLiteral("--once")}).errors.contains(QStringLiteral("already uploads")));
}

// A single cycle ends only once its heartbeat has gone out (a timer that runs --once relies on it).
TEST_F(HeadlessRunTest, OnceSendsItsHeartbeatBeforeItEnds) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    useServer(server.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"));
    useTestPattern();
    QTemporaryDir root;
    test::PublicSite site(root.path());
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    // The health address points at the local public site, which records the requests it gets.
    store.writeString(QStringLiteral("health address"), site.address(QStringLiteral("/ping/once")));
    EXPECT_EQ(test::runProgram({QStringLiteral("--once")}).exitCode, 0);
    // Exactly one ping. The tab after the path stops a longer path that starts with the same text
    // from matching.
    EXPECT_EQ(site.requests().filter(QStringLiteral("/ping/once\t")).size(), 1)
        << site.requests().join(u'|').toStdString();
}

// With a sun schedule at a place where it is night now (on the equator, opposite the sun), the
// service grabs and sends nothing, and says until when it waits, in its output and its status.
TEST_F(HeadlessRunTest, ASunScheduleSendsNothingAtNight) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    useServer(server.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"));
    useTestPattern();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The longitude where the sun stands overhead now, at 15 degrees per hour from noon UTC. At
    // 09:00 UTC it is (12 − 9) × 15 = 45; at 15:00 UTC it is −45.
    const double sunOverhead = (12.0 - (now.time().msecsSinceStartOfDay() / 3600000.0)) * 15.0;
    // Moves to the opposite side of the globe and keeps the result within ±180. For example, 45
    // becomes −135 and −45 becomes 135.
    const double midnight = sunOverhead > 0 ? sunOverhead - 180.0 : sunOverhead + 180.0;
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeInteger(QStringLiteral("refresh"), 1);
    store.writeInteger(QStringLiteral("sun schedule"), 1);
    // Stored as millionths of a degree. At most 180 × 10^6 = 1.8 × 10^9, which fits in qint32.
    store.writeInteger(QStringLiteral("longitude"), qint32(midnight * 1e6));
    test::ProgramProcess service({QStringLiteral("--headless")});
    ASSERT_TRUE(service.waitForOutput(QStringLiteral("Waiting until "))) << service.errors().toStdString();
    EXPECT_TRUE(service.output().contains(QStringLiteral("(sun schedule)"))) << service.output().toStdString();
    // With a refresh of 1 s, three seconds would give several cycles time to run if the schedule
    // did not hold them back.
    QThread::msleep(3000);
    const test::ProgramRun status = test::runProgram({QStringLiteral("--status"), QStringLiteral("--json")});
    const QJsonObject record = QJsonDocument::fromJson(status.output.toUtf8()).object();
    EXPECT_EQ(record.value(QStringLiteral("waiting")).toString(), QStringLiteral("sun schedule"));
    // The next cycle lies after the moment the case began.
    EXPECT_GT(QDateTime::fromString(record.value(QStringLiteral("next_cycle")).toString(), Qt::ISODate), now);
    service.signal(SIGTERM);
    EXPECT_TRUE(service.endedWith(0));
    EXPECT_FALSE(service.output().contains(QStringLiteral("Picture uploaded"))) << service.output().toStdString();
    EXPECT_FALSE(QFile::exists(server.stored(QStringLiteral("webcam.jpg"))));
}

// Under systemd (Type=notify, WatchdogSec=): ready once the first cycle is counted down, the status
// line after each cycle, the watchdog pinged while the cycle lives, and the stop said.
TEST_F(HeadlessRunTest, TellsSystemdThatItIsReadyHowItIsAndThatItLives) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    useServer(server.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"));
    useTestPattern();
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeInteger(QStringLiteral("refresh"), 1);
    test::NotifySocket notify(home.path() + QStringLiteral("/notify"));
    ASSERT_TRUE(notify.isBound());
    // These are set only around starting the service, so the started process inherits them and
    // nothing started later in this case does.
    qputenv("NOTIFY_SOCKET", QFile::encodeName(home.path() + QStringLiteral("/notify")));
    qputenv("WATCHDOG_USEC", "400000"); // a ping every 0.2 s
    test::ProgramProcess service({QStringLiteral("--headless")});
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");

    // The first message carries the ready notice and the first status together.
    EXPECT_TRUE(notify.waitFor(QStringLiteral("READY=1\nSTATUS=Uploading every 1 s")));
    EXPECT_TRUE(notify.waitFor(QStringLiteral("STATUS=Last upload 20"))) << notify.messages().join(u'|').toStdString();
    const qsizetype pings = notify.messages().count(QStringLiteral("WATCHDOG=1"));
    EXPECT_GE(pings, 1);
    QThread::msleep(1000);
    // At a ping every 0.2 s, one second should add about five more; asking for at least three
    // leaves room for timing slack.
    EXPECT_GE(notify.messages().count(QStringLiteral("WATCHDOG=1")), pings + 3);
    // The first message is the ready one: no status and no ping comes before it.
    EXPECT_TRUE(notify.messages().constFirst().startsWith(QStringLiteral("READY=1")))
        << notify.messages().constFirst().toStdString();

    service.signal(SIGTERM);
    EXPECT_TRUE(service.endedWith(0));
    // After the stop signal, the service must report that it is stopping.
    EXPECT_TRUE(notify.waitFor(QStringLiteral("STOPPING=1")));
}

} // namespace
} // namespace skyloupe
