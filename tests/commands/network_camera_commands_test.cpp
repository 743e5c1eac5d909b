/*
 * Drives the program's network camera commands against a local HTTP camera that the fixture
 * starts, and in some tests against an RTSP camera or an FTP server. --add-network-camera prints
 * the new driver index, which addedIndex pulls out; later runs pass that index to --snapshot or
 * --set Driver=, or look for it in the --list-drivers output. The tests check that passwords never
 * show in listings, that refused additions leave the settings file as it was, how the stored
 * driver choice moves when a camera is removed, that snapshots of broken RTSP cameras end in time,
 * and that --once publishes a camera's picture over FTP.
 */
#include "capture/network_camera_servers.h"
#include "core/settings_store.h"
#include "test_support.h"
#include "transfer/real_ftp_server.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// Every child in this file goes through here, so each one runs without a keyring.
test::ProgramRun run(const QStringList& arguments) {
    // No keyring here: a password is kept in the owner-only settings file, and the program says so.
    return test::runProgram(arguments, {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:")});
}

// The driver index that adding a camera printed; -1 when it printed none.
int addedIndex(const test::ProgramRun& added) {
    // Takes the first "as driver N" in standard output; a failed run prints none, which gives -1,
    // and callers such as ASSERT_GT(garden, 0) catch that.
    const QRegularExpressionMatch index = QRegularExpression(QStringLiteral("as driver (\\d+)")).match(added.output);
    return index.hasMatch() ? index.captured(1).toInt() : -1;
}

class NetworkCameraCommandsTest : public testing::Test {
protected:
    // Stops the test at once when the local HTTP camera did not start.
    void SetUp() override { ASSERT_TRUE(camera.isRunning()); }

    // Adds a camera and answers its driver index.
    int add(const QString& name, const QString& address) {
        const test::ProgramRun added = run({QStringLiteral("--add-network-camera"), name, address});
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that
        // returns a value; the callers check the returned index themselves.
        EXPECT_EQ(added.exitCode, 0) << added.errors.toStdString();
        return addedIndex(added);
    }
    // The picture --snapshot wrote from driver `index`, or why there is none.
    QImage snapshot(int index, QString* errors = nullptr) {
        // The picture goes into the isolated home, and the previous one is removed, so a failed
        // run yields a null QImage rather than an older picture.
        const QString picture = home.path() + QStringLiteral("/snapshot.jpg");
        QFile::remove(picture);
        QStringList arguments{QStringLiteral("--snapshot"), picture};
        // A negative index leaves out --driver, so the child falls back on the stored Driver
        // setting.
        if (index >= 0) {
            arguments << QStringLiteral("--driver") << QString::number(index);
        }
        const test::ProgramRun taken = run(arguments);
        if (errors) {
            *errors = taken.errors;
        }
        // A missing or unreadable file gives a null image, which callers test with isNull.
        return QImage(picture);
    }

    test::IsolatedHome home;
    test::HttpCamera camera;
};

TEST_F(NetworkCameraCommandsTest, CamerasAreListedInTheOrderAddedWithTheirAddressButNeverTheirPassword) {
    // The test password goes into the address's user part; the listing must drop it while keeping
    // the user, host, port and path.
    const QString& secret = test::CameraPassword;
    const int garden =
        add(QStringLiteral("Garden"),
            QStringLiteral("http://anna:%1@127.0.0.1:%2/basic/snapshot.jpg").arg(secret).arg(camera.port()));
    const int roof = add(QStringLiteral("Roof"), QStringLiteral("rtsp://192.0.2.7/stream1"));
    // Index 0 is the built-in test pattern, so a camera comes after it, and the next camera added
    // takes the next index.
    ASSERT_GT(garden, 0);
    EXPECT_EQ(roof, garden + 1);
    const test::ProgramRun listed = run({QStringLiteral("--list-drivers")});
    EXPECT_TRUE(listed.output.startsWith(QStringLiteral("0: Test pattern (built in)\n")));
    EXPECT_TRUE(listed.output.endsWith(
        QStringLiteral(
            "%1: Garden (http://anna@127.0.0.1:%2/basic/snapshot.jpg)\n%3: Roof (rtsp://192.0.2.7/stream1)\n")
            .arg(garden)
            .arg(camera.port())
            .arg(roof)))
        << listed.output.toStdString();
    // Neither --list-drivers nor --list-settings may print the password.
    EXPECT_FALSE(listed.output.contains(secret));
    EXPECT_FALSE(run({QStringLiteral("--list-settings")}).output.contains(secret));
    // The password logs in all the same.
    EXPECT_TRUE(test::isCameraPicture(snapshot(garden)));
}

TEST_F(NetworkCameraCommandsTest, WhatCannotBeStoredIsRefusedWithTheReasonAndNothingIsWritten) {
    // One camera named Garden exists first so duplicate names can be tried; the file's bytes are
    // kept to show that no refusal changes them.
    add(QStringLiteral("Garden"), camera.address(QStringLiteral("/snapshot.jpg")));
    const QByteArray before = test::readFile(home.settingsFile());
    const struct {
        QStringList arguments;
        int status;
        const char* reason;
    } cases[] = {
        {{QStringLiteral("Garden"), QStringLiteral("http://192.0.2.1/x.jpg")}, 2, "already"},
        // The settings file does not tell letter case apart.
        {{QStringLiteral("GARDEN"), QStringLiteral("http://192.0.2.1/x.jpg")}, 2, "already"},
        {{QStringLiteral("Shed"), QStringLiteral("ftp://192.0.2.1/x.jpg")}, 2, "http://, https:// or rtsp://"},
        {{QStringLiteral("Shed"), QStringLiteral("http:///x.jpg")}, 2, "no host"},
        {{QStringLiteral(""), QStringLiteral("http://192.0.2.1/x.jpg")}, 2, "needs a name"},
        {{QStringLiteral("Shed"), QStringLiteral("http://:secret@192.0.2.1/x.jpg")}, 2, "needs a user"},
        {{QStringLiteral("Shed"), QStringLiteral("https://192.0.2.1/"), QStringLiteral("--trust"),
          QStringLiteral("AB")},
         2,
         "SHA-256 fingerprint"},
        {{QStringLiteral("Shed")}, 2, "usage:"},
        // Names that would stand for another driver, or read as an option.
        {{QStringLiteral("Test pattern"), QStringLiteral("http://192.0.2.1/x.jpg")}, 2, "test pattern's name"},
        {{QStringLiteral("TEST PATTERN"), QStringLiteral("http://192.0.2.1/x.jpg")}, 2, "test pattern's name"},
        {{QStringLiteral("--roof"), QStringLiteral("http://192.0.2.1/x.jpg")}, 2, "may not start with --"},
    };
    // Every refused addition exits 2 and names its reason; the reason also labels a failing
    // exit-code check.
    for (const auto& item : cases) {
        const test::ProgramRun refused = run(QStringList{QStringLiteral("--add-network-camera")} + item.arguments);
        EXPECT_EQ(refused.exitCode, item.status) << item.reason;
        EXPECT_TRUE(refused.errors.contains(QLatin1String(item.reason))) << refused.errors.toStdString();
    }
    // Removing a name that was never added is a failure (1), not wrong use (2).
    const test::ProgramRun unknown = run({QStringLiteral("--remove-network-camera"), QStringLiteral("Shed")});
    EXPECT_EQ(unknown.exitCode, 1);
    // After all the refusals and the failed removal, the settings file is byte for byte as before.
    EXPECT_EQ(test::readFile(home.settingsFile()), before);
}

// --snapshot takes each kind of address's picture, finished as an upload's; the stored choice
// follows its camera when one added before it is removed.
TEST_F(NetworkCameraCommandsTest, SnapshotsComeFromEachKindOfAddressAndTheChoiceFollowsTheCamera) {
    // An RTSP server just for this test, serving an H.264 stream at /h264.
    test::RtspCamera rtsp;
    ASSERT_TRUE(rtsp.isRunning());
    // A path that answers with text instead of a picture, added first so that removing it later
    // moves every camera after it down one index.
    const int broken = add(QStringLiteral("Broken"), camera.address(QStringLiteral("/text")));
    const int snapshotCamera = add(QStringLiteral("Snapshot"), camera.address(QStringLiteral("/snapshot.jpg")));
    // The stream camera's address carries both user and password, and its path is under /digest.
    const int mjpeg =
        add(QStringLiteral("Stream"), camera.address(QStringLiteral("/digest/mjpeg"),
                                                     test::CameraUser + QLatin1Char(':') + test::CameraPassword));
    // Keeps what follows the '@' in the RTSP camera's own address and puts the test user and
    // password in front of it.
    const int h264 =
        add(QStringLiteral("Rtsp"), QStringLiteral("rtsp://%1:%2@%3")
                                        .arg(test::CameraUser, test::CameraPassword,
                                             rtsp.address(QStringLiteral("/h264")).section(QLatin1Char('@'), 1)));
    EXPECT_TRUE(test::isCameraPicture(snapshot(snapshotCamera)));
    EXPECT_TRUE(test::isCameraPicture(snapshot(mjpeg)));
    const QImage fromRtsp = snapshot(h264);
    EXPECT_EQ(fromRtsp.size(), QSize(test::CameraWidth, test::CameraHeight));
    EXPECT_GT(qGray(fromRtsp.pixel(10, 60)), 200); // the pattern's white bar
    QString errors;
    // The text camera gives no picture, and its reason appears on standard error.
    EXPECT_TRUE(snapshot(broken, &errors).isNull());
    EXPECT_TRUE(errors.contains(QLatin1String("not a picture"))) << errors.toStdString();

    // The Stream camera is chosen before Broken, which was added ahead of it, is removed.
    ASSERT_EQ(run({QStringLiteral("--set"), QStringLiteral("Driver=%1").arg(mjpeg)}).exitCode, 0);
    ASSERT_EQ(run({QStringLiteral("--remove-network-camera"), QStringLiteral("Broken")}).exitCode, 0);
    // With no --driver, the stored choice still reaches the Stream camera, now at index mjpeg - 1.
    EXPECT_TRUE(test::isCameraPicture(snapshot(-1)));
    // The listing shows Stream one index lower than when it was added.
    EXPECT_TRUE(run({QStringLiteral("--list-drivers")}).output.contains(QStringLiteral("%1: Stream (").arg(mjpeg - 1)));
    // The stored index names the same camera as the stored id.
    EXPECT_EQ(run({QStringLiteral("--get"), QStringLiteral("Driver")}).output.trimmed().toInt(), mjpeg - 1);
}

// Removing the chosen camera leaves the test pattern chosen, not whichever camera takes its index.
TEST_F(NetworkCameraCommandsTest, RemovingTheChosenCameraChoosesTheTestPattern) {
    const int garden = add(QStringLiteral("Garden"), camera.address(QStringLiteral("/snapshot.jpg")));
    add(QStringLiteral("Roof"), camera.address(QStringLiteral("/mjpeg")));
    ASSERT_EQ(run({QStringLiteral("--set"), QStringLiteral("Driver=%1").arg(garden)}).exitCode, 0);
    // Garden is the chosen driver; once it is removed, Roof moves down to Garden's index, and the
    // choice must go to driver 0 rather than to Roof.
    const test::ProgramRun removed = run({QStringLiteral("--remove-network-camera"), QStringLiteral("Garden")});
    ASSERT_EQ(removed.exitCode, 0) << removed.errors.toStdString();
    EXPECT_TRUE(removed.output.contains(QLatin1String("the test pattern (driver 0) is chosen now")))
        << removed.output.toStdString();
    // --get prints exactly 0 followed by a newline.
    EXPECT_EQ(run({QStringLiteral("--get"), QStringLiteral("Driver")}).output, QStringLiteral("0\n"));
    // The stored choice still gives a picture, but not the camera's, so it comes from the test
    // pattern.
    const QImage picture = snapshot(-1);
    EXPECT_FALSE(picture.isNull());
    EXPECT_FALSE(test::isCameraPicture(picture));
}

// A camera with a user and no password is used without a keyring: the empty password is kept as such.
TEST_F(NetworkCameraCommandsTest, AUserWithoutAPasswordNeedsNoKeyring) {
    // The address carries the camera user with no password part.
    const test::ProgramRun added = run({QStringLiteral("--add-network-camera"), QStringLiteral("Gate"),
                                        camera.address(QStringLiteral("/blank/snapshot.jpg"), test::CameraUser)});
    ASSERT_EQ(added.exitCode, 0) << added.errors.toStdString();
    EXPECT_TRUE(added.output.contains(QLatin1String("logs in as anna without a password")))
        << added.output.toStdString();
    QString errors;
    // The index printed by the add run is used directly, so a missing index (-1) would fall back
    // on the stored choice.
    EXPECT_TRUE(test::isCameraPicture(snapshot(addedIndex(added), &errors))) << errors.toStdString();
}

// --snapshot of an RTSP camera that answers slowly, or without end, fails with a reason in time.
TEST_F(NetworkCameraCommandsTest, ASnapshotOfAnRtspCameraThatNeverFinishesItsAnswerEndsInTime) {
    // Serves /drip, /endless-line and /huge, each of which never gives the client a complete
    // answer, as the test name says.
    const test::FaultyRtspCamera faulty;
    ASSERT_TRUE(faulty.isRunning());
    for (const QString& path : {QStringLiteral("/drip"), QStringLiteral("/endless-line"), QStringLiteral("/huge")}) {
        SCOPED_TRACE(path.toStdString());
        // Each path is added as a camera named after the path without its leading slash.
        const int index = add(path.mid(1), faulty.address(path));
        QElapsedTimer taking;
        taking.start();
        QString errors;
        EXPECT_TRUE(snapshot(index, &errors).isNull());
        // 30 seconds bounds the whole child run for each path, including the program's start.
        EXPECT_LT(taking.elapsed(), 30000);
        // Either message is accepted, because the reason depends on how the answer fails.
        EXPECT_TRUE(errors.contains(QLatin1String("No frame came from")) ||
                    errors.contains(QLatin1String("the camera")))
            << errors.toStdString();
    }
}

TEST_F(NetworkCameraCommandsTest, OncePublishesTheNetworkCamerasPicture) {
    // A real FTP server receives the upload.
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    const int index = add(QStringLiteral("Garden"), camera.address(QStringLiteral("/snapshot.jpg")));
    // Each setting goes through --set and must succeed before --once runs; the language is fixed
    // so the run's text is predictable.
    for (const QString& setting :
         {QStringLiteral("Driver=%1").arg(index), QStringLiteral("host=%1").arg(server.host()),
          QStringLiteral("login=camera"), QStringLiteral("filename=webcam"), QStringLiteral("language=English")}) {
        ASSERT_EQ(run({QStringLiteral("--set"), setting}).exitCode, 0) << setting.toStdString();
    }
    {
        // (The FTP password as a settings file without a keyring keeps it.)
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        // Written straight into the settings file, because --set refuses the name password and
        // points to --set-password.
        store.writeString(QStringLiteral("password"), QStringLiteral("test-only-password"));
    }
    // --once takes one picture, publishes it and exits; both outputs are shown if it fails.
    const test::ProgramRun once = run({QStringLiteral("--once")});
    EXPECT_EQ(once.exitCode, 0) << once.output.toStdString() << once.errors.toStdString();
    // The filename setting webcam becomes webcam.jpg on the server, and the stored file must be
    // the camera's picture.
    EXPECT_TRUE(test::isCameraPicture(QImage(server.stored(QStringLiteral("webcam.jpg")))));
}

} // namespace
} // namespace skyloupe
