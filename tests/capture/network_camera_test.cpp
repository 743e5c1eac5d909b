#include "capture/capture_backend.h"
#include "capture/network_cameras.h"
#include "capture/network_source.h"
#include "network_camera_servers.h"
#include "process_events.h"
#include "transfer/tls_servers.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/resource.h>

// These run in the core suite, not under ThreadSanitizer: there it reports the hand-over between a
// network camera's own thread and the grabbing thread, through the session's mutex and its
// TimedCondition, as a race, although the same hand-over in a program of its own is clean; and the
// suite then hangs in the report until its time-out.
namespace skyloupe {
namespace {

using test::CameraPassword;
using test::CameraUser;

CaptureDriver cameraAt(const QString& address) {
    return networkCameraDriver({QStringLiteral("Garden"), QUrl(address)});
}

std::unique_ptr<CaptureSession> openCameraAt(const QString& address, const NetworkAccess& access = {}) {
    return std::make_unique<CaptureSession>(cameraAt(address), std::nullopt, access);
}

// The reason opening `address` fails with; empty when it opens.
QString openingFailure(const QString& address, const NetworkAccess& access = {}) {
    try {
        openCameraAt(address, access);
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// The "smpte" pattern's first bars along the top: white, yellow, cyan.
bool showsColourBars(const Bitmap& frame) {
    const test::Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}};
    for (int bar = 0; bar < 3; ++bar) {
        const test::Rgb pixel = test::pixelAt(frame, frame.width() * (2 * bar + 1) / 14, 20);
        if (!test::near(pixel, bars[bar], 40)) {
            ADD_FAILURE() << "bar " << bar << ": " << int(pixel.red) << "," << int(pixel.green) << ","
                          << int(pixel.blue);
            return false;
        }
    }
    return true;
}

TEST(NetworkCamera, TellsAWholeJpegFromOneCutShort) {
    const QByteArray whole = encodeJpeg(test::cameraPicture(), {80, false});
    const struct {
        const char* what;
        QByteArray bytes;
        bool whole;
    } cases[] = {
        {"whole", whole, true},
        {"whole, with the line end of a multipart body", whole + "\r\n", true},
        {"cut short", whole.left(whole.size() / 2), false},
        {"its end marker alone", whole.right(2), false},
        {"text", QByteArrayLiteral("<html>no picture</html>"), false},
        {"empty", QByteArray(), false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(
            isWholeJpeg(reinterpret_cast<const std::uint8_t*>(item.bytes.constData()), std::size_t(item.bytes.size())),
            item.whole)
            << item.what;
    }
}

class HttpCameraTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(camera.isRunning()) << "/usr/bin/python3 is needed"; }
    test::HttpCamera camera;
};

// Each kind of HTTP address, with and without log-in, opens; every grab is the camera's whole picture.
TEST_F(HttpCameraTest, SnapshotAndMjpegAddressesGiveTheCamerasPicture) {
    const NetworkAccess loggedIn{CameraPassword, {}};
    const QString login = CameraUser;
    const struct {
        const char* what;
        QString address;
        NetworkAccess access;
    } cases[] = {
        {"snapshot", camera.address(QStringLiteral("/snapshot.jpg")), {}},
        {"MJPEG", camera.address(QStringLiteral("/mjpeg")), {}},
        {"snapshot, basic log-in", camera.address(QStringLiteral("/basic/snapshot.jpg"), login), loggedIn},
        {"MJPEG, digest log-in", camera.address(QStringLiteral("/digest/mjpeg"), login), loggedIn},
        // Every other picture of this stream is cut short: none of those is ever grabbed.
        {"MJPEG with torn pictures", camera.address(QStringLiteral("/torn/mjpeg")), {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        const auto session = openCameraAt(item.address, item.access);
        for (int grab = 0; grab < 4; ++grab) {
            const Result<Bitmap> frame = session->grabFrame();
            ASSERT_TRUE(frame) << frame.reason().toStdString();
            EXPECT_TRUE(test::isCameraPicture(*frame)) << grab;
        }
    }
}

TEST_F(HttpCameraTest, ACameraThatCannotGiveAPictureIsReportedWithTheReason) {
    const QString wrong = QStringLiteral("not-the-password");
    const struct {
        const char* what;
        QString address;
        NetworkAccess access;
        const char* reason;
    } cases[] = {
        {"no log-in", camera.address(QStringLiteral("/basic/snapshot.jpg")), {}, "refused the log-in"},
        {"wrong password, basic",
         camera.address(QStringLiteral("/basic/snapshot.jpg"), CameraUser),
         {wrong, {}},
         "refused the log-in"},
        {"wrong password, digest",
         camera.address(QStringLiteral("/digest/mjpeg"), CameraUser),
         {wrong, {}},
         "refused the log-in"},
        {"text", camera.address(QStringLiteral("/text")), {}, "not a picture"},
        {"a picture cut short", camera.address(QStringLiteral("/torn.jpg")), {}, "cut short"},
        {"an answer that ends before its length",
         camera.address(QStringLiteral("/short.jpg")),
         {},
         "ended before the whole picture came"},
        // A camera that logs in is not followed elsewhere; the answer says where it pointed.
        {"a redirection",
         camera.address(QStringLiteral("/basic/moved.jpg"), CameraUser),
         {CameraPassword, {}},
         "redirected to http://127.0.0.1:"},
        {"no such page", camera.address(QStringLiteral("/nothing.jpg")), {}, "Not Found"},
        {"nobody there",
         QStringLiteral("http://127.0.0.1:%1/snapshot.jpg").arg(test::freeLoopbackPort()),
         {},
         "does not answer"},
    };
    for (const auto& item : cases) {
        const QString failure = openingFailure(item.address, item.access);
        EXPECT_TRUE(failure.contains(QLatin1String(item.reason))) << item.what << ": " << failure.toStdString();
    }
}

// A snapshot camera is asked at each grab: while it is away each grab fails with its answer, and
// the first grab after it is back has its picture.
TEST_F(HttpCameraTest, ASnapshotCameraThatGoesAwayFailsEachGrabUntilItIsBack) {
    const auto session = openCameraAt(camera.address(QStringLiteral("/snapshot.jpg")));
    camera.setDown(true);
    const Result<Bitmap> away = session->grabFrame();
    ASSERT_FALSE(away);
    EXPECT_TRUE(away.reason().contains(QLatin1String("Service Unavailable"))) << away.reason().toStdString();
    camera.setDown(false);
    const Result<Bitmap> back = session->grabFrame();
    ASSERT_TRUE(back) << back.reason().toStdString();
    EXPECT_TRUE(test::isCameraPicture(*back));
}

// A stream that stops is reported once and opened again until the camera is back; then grabs work
// again, within seconds, as often as it happens.
TEST_F(HttpCameraTest, AnMjpegStreamThatDropsIsOpenedAgainOnceTheCameraIsBack) {
    const auto session = openCameraAt(camera.address(QStringLiteral("/mjpeg")));
    QSignalSpy interrupted(session.get(), &CaptureSession::interrupted);
    QSignalSpy resumed(session.get(), &CaptureSession::resumed);
    for (int drop = 1; drop <= 3; ++drop) {
        SCOPED_TRACE(drop);
        ASSERT_TRUE(session->grabFrame());
        camera.setDown(true);
        ASSERT_TRUE(test::processEventsUntil([&] { return interrupted.count() == drop; }));
        const Result<Bitmap> away = session->grabFrame();
        ASSERT_FALSE(away);
        EXPECT_TRUE(away.reason().contains(QLatin1String("opened again"))) << away.reason().toStdString();
        camera.setDown(false);
        QElapsedTimer back;
        back.start();
        ASSERT_TRUE(test::processEventsUntil([&] { return resumed.count() == drop; }, 15000));
        const Result<Bitmap> frame = session->grabFrame();
        ASSERT_TRUE(frame) << frame.reason().toStdString();
        EXPECT_TRUE(test::isCameraPicture(*frame));
        RecordProperty("seconds to come back", QString::number(double(back.elapsed()) / 1000.0).toStdString());
    }
    EXPECT_EQ(interrupted.count(), 3); // once per drop, however often it was tried meanwhile
}

// The most memory this process has held, in MiB.
long mostResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A part that never ends is refused once it is larger than any picture, whether the camera sends
// it at once or later; the stream is opened again, and pictures come again once the stream is good.
TEST_F(HttpCameraTest, AnMjpegPartThatNeverEndsIsRefusedAndTheStreamOpenedAgain) {
    const QString address = camera.address(QStringLiteral("/mjpeg"));
    camera.setEndless(true);
    const QString refused = openingFailure(address);
    EXPECT_TRUE(refused.contains(QLatin1String("MiB without a whole picture"))) << refused.toStdString();
    camera.setEndless(false);

    const auto session = openCameraAt(address);
    QSignalSpy interrupted(session.get(), &CaptureSession::interrupted);
    QSignalSpy resumed(session.get(), &CaptureSession::resumed);
    ASSERT_TRUE(session->grabFrame());
    camera.setEndless(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return interrupted.count() == 1; }, 30000));
    EXPECT_TRUE(interrupted.at(0).at(0).toString().contains(QLatin1String("MiB without a whole picture")))
        << interrupted.at(0).at(0).toString().toStdString();
    // It goes on being opened again and refused, and what it sends is never held.
    QElapsedTimer refusing;
    refusing.start();
    while (refusing.elapsed() < 6000) {
        const Result<Bitmap> frame = session->grabFrame();
        EXPECT_FALSE(frame);
        test::processEventsUntil([] { return false; }, 200);
    }
    // (A picture held without bound took gigabytes; a sanitizer build keeps freed memory a while.)
    EXPECT_LT(mostResidentMiB(), 1500);
    RecordProperty("most memory (MiB)", std::to_string(mostResidentMiB()));
    camera.setEndless(false);
    ASSERT_TRUE(test::processEventsUntil([&] { return resumed.count() >= 1; }, 15000));
    const Result<Bitmap> frame = session->grabFrame();
    ASSERT_TRUE(frame) << frame.reason().toStdString();
    EXPECT_TRUE(test::isCameraPicture(*frame));
}

// Through a network that delays every byte, both kinds of HTTP camera still give whole pictures.
TEST_F(HttpCameraTest, PicturesComeWholeThroughASlowNetwork) {
    const test::DelayingRelay relay(40, 2 << 20, {camera.port()});
    ASSERT_TRUE(relay.isRunning());
    for (const QString& path : {QStringLiteral("/snapshot.jpg"), QStringLiteral("/mjpeg")}) {
        const auto session = openCameraAt(camera.address(path, {}, QStringLiteral("127.0.0.2")));
        for (int grab = 0; grab < 3; ++grab) {
            const Result<Bitmap> frame = session->grabFrame();
            ASSERT_TRUE(frame) << frame.reason().toStdString();
            EXPECT_TRUE(test::isCameraPicture(*frame)) << path.toStdString();
        }
    }
}

TEST_F(HttpCameraTest, ASlowAnswerIsWaitedFor) {
    const auto session = openCameraAt(camera.address(QStringLiteral("/slow/snapshot.jpg")));
    const Result<Bitmap> frame = session->grabFrame();
    ASSERT_TRUE(frame) << frame.reason().toStdString();
    EXPECT_TRUE(test::isCameraPicture(*frame));
}

// A camera with a certificate of its own is refused, naming the certificate's fingerprint, until
// that fingerprint is trusted; a certificate that is not the trusted one is refused again.
TEST(HttpsCamera, ACertificateOfItsOwnIsTrustedOnlyByItsFingerprint) {
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.isMade());
    const test::HttpCamera camera({certificates.path(QStringLiteral("selfsigned")), certificates.key()});
    ASSERT_TRUE(camera.isRunning());
    const QString address = camera.address(QStringLiteral("/snapshot.jpg"));
    const QString fingerprint = certificates.fingerprint(QStringLiteral("selfsigned"));

    const QString refused = openingFailure(address);
    EXPECT_TRUE(refused.contains(QLatin1String("not trusted")) && refused.contains(fingerprint))
        << refused.toStdString();
    const QString other = certificates.fingerprint(QStringLiteral("good"));
    EXPECT_TRUE(openingFailure(address, {{}, other}).contains(QLatin1String("not trusted")));

    const auto session = openCameraAt(address, {{}, fingerprint.toLower()});
    const Result<Bitmap> frame = session->grabFrame();
    ASSERT_TRUE(frame) << frame.reason().toStdString();
    EXPECT_TRUE(test::isCameraPicture(*frame));
}

class RtspCameraTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(camera.isRunning()) << "gst-rtsp-server's Python bindings are needed"; }
    test::RtspCamera camera;
    const NetworkAccess access{CameraPassword, {}};
};

TEST_F(RtspCameraTest, H264AndMjpegStreamsGiveTheTestPicture) {
    test::RtspCamera tcpOnly(true);
    ASSERT_TRUE(tcpOnly.isRunning());
    const struct {
        const char* what;
        QString address;
    } cases[] = {
        {"H.264", camera.address(QStringLiteral("/h264"))},
        {"JPEG", camera.address(QStringLiteral("/mjpeg"))},
        {"H.264 where UDP is refused", tcpOnly.address(QStringLiteral("/h264"))},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        const auto session = openCameraAt(item.address, access);
        for (int grab = 0; grab < 3; ++grab) {
            const Result<Bitmap> frame = session->grabFrame();
            ASSERT_TRUE(frame) << frame.reason().toStdString();
            ASSERT_EQ(QSize(frame->width(), frame->height()), QSize(test::CameraWidth, test::CameraHeight));
            EXPECT_TRUE(showsColourBars(*frame));
        }
    }
}

TEST_F(RtspCameraTest, AWrongPasswordIsRefused) {
    const QString failure = openingFailure(camera.address(QStringLiteral("/h264")), {QStringLiteral("wrong"), {}});
    EXPECT_TRUE(failure.contains(QLatin1String("refused the log-in"))) << failure.toStdString();
}

TEST_F(RtspCameraTest, AStreamThatStopsIsOpenedAgainOnceTheCameraRestarts) {
    const auto session = openCameraAt(camera.address(QStringLiteral("/h264")), access);
    QSignalSpy interrupted(session.get(), &CaptureSession::interrupted);
    QSignalSpy resumed(session.get(), &CaptureSession::resumed);
    ASSERT_TRUE(session->grabFrame());
    camera.stop();
    ASSERT_TRUE(test::processEventsUntil([&] { return interrupted.count() == 1; }, 15000));
    EXPECT_FALSE(session->grabFrame());
    camera.start();
    ASSERT_TRUE(camera.isRunning());
    ASSERT_TRUE(test::processEventsUntil([&] { return resumed.count() == 1; }, 15000));
    const Result<Bitmap> frame = session->grabFrame();
    ASSERT_TRUE(frame) << frame.reason().toStdString();
    EXPECT_TRUE(showsColourBars(*frame));
}

// Whatever an RTSP camera answers, and however slowly, opening it ends within its limit with the
// reason, and what it sends is never held beyond the largest picture.
TEST(RtspCameraFaults, OpeningEndsInTimeWithTheReasonWhateverTheCameraAnswers) {
    const test::FaultyRtspCamera camera;
    ASSERT_TRUE(camera.isRunning());
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"/drip", "no picture within 12 seconds"},
        {"/endless-line", "no picture within 12 seconds"},
        {"/huge", "MiB without a whole picture"},
    };
    for (const auto& item : cases) {
        QElapsedTimer opening;
        opening.start();
        const QString failure = openingFailure(camera.address(QString::fromLatin1(item.path)));
        EXPECT_TRUE(failure.contains(QLatin1String(item.reason))) << item.path << ": " << failure.toStdString();
        EXPECT_LT(opening.elapsed(), 30000) << item.path;
    }
    // (A picture held without bound took gigabytes; a sanitizer build keeps freed memory a while.)
    EXPECT_LT(mostResidentMiB(), 1500);
    RecordProperty("most memory (MiB)", std::to_string(mostResidentMiB()));
}

} // namespace
} // namespace skyloupe
