#pragma once

// Network cameras for the tests, on free ports of 127.0.0.1: an HTTP(S) camera
// (http_camera_server.py) and an RTSP camera (rtsp_camera_server.py, on gst-rtsp-server).

#include "imaging/image_support.h"
#include "imaging/jpeg_encoder.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace skyloupe::test {

inline const QString CameraUser = QStringLiteral("anna");
inline const QString CameraPassword = QStringLiteral("test-only-camera-password");

// The HTTP camera's picture: red above, blue below, so that a picture cut short and decoded anyway
// (grey below) shows.
inline constexpr int CameraWidth = 320;
inline constexpr int CameraHeight = 240;
inline const Rgb CameraTop{230, 20, 20};
inline const Rgb CameraBottom{20, 20, 230};

inline Bitmap cameraPicture() {
    Bitmap bitmap(CameraWidth, CameraHeight);
    for (int y = 0; y < CameraHeight; ++y) {
        for (int x = 0; x < CameraWidth; ++x) {
            setPixel(bitmap, x, y, y < CameraHeight / 2 ? CameraTop : CameraBottom);
        }
    }
    return bitmap;
}

inline bool near(Rgb actual, Rgb expected, int tolerance = 24) {
    return std::abs(actual.red - expected.red) < tolerance && std::abs(actual.green - expected.green) < tolerance &&
           std::abs(actual.blue - expected.blue) < tolerance;
}

// Whether `frame` is the HTTP camera's whole picture.
inline bool isCameraPicture(const Bitmap& frame) {
    return frame.width() == CameraWidth && frame.height() == CameraHeight &&
           near(pixelAt(frame, CameraWidth / 2, 20), CameraTop) &&
           near(pixelAt(frame, CameraWidth / 2, CameraHeight - 20), CameraBottom);
}

// The same for a picture written to a file and read back.
inline bool isCameraPicture(const QImage& picture) {
    auto colour = [&](int y) {
        const QRgb pixel = picture.pixel(CameraWidth / 2, y);
        return Rgb{std::uint8_t(qRed(pixel)), std::uint8_t(qGreen(pixel)), std::uint8_t(qBlue(pixel))};
    };
    return picture.size() == QSize(CameraWidth, CameraHeight) && near(colour(20), CameraTop) &&
           near(colour(CameraHeight - 20), CameraBottom);
}

class HttpCamera final {
public:
    // `tls`: a certificate and its key, for HTTPS.
    explicit HttpCamera(const QStringList& tls = {}) : m_https(!tls.isEmpty()) {
        const QString picture = m_dir.filePath(QStringLiteral("picture.jpg"));
        QFile file(picture);
        file.open(QIODevice::WriteOnly);
        file.write(encodeJpeg(cameraPicture(), {90, false}));
        file.close();
        QStringList arguments{QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/capture/http_camera_server.py"), picture,
                              CameraUser, CameraPassword};
        arguments << tls;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        if (m_process.waitForReadyRead(20000)) {
            m_port = quint16(m_process.readLine().trimmed().toUInt());
        }
    }
    ~HttpCamera() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // The camera's address for `path` ("/snapshot.jpg"), with a user and password when given.
    QString address(const QString& path, const QString& login = {}, const QString& host = {}) const {
        return QStringLiteral("%1://%2%3:%4%5")
            .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"),
                 login.isEmpty() ? QString() : login + QLatin1Char('@'),
                 host.isEmpty() ? QStringLiteral("127.0.0.1") : host)
            .arg(m_port)
            .arg(path);
    }
    // The camera goes away (every request answered 503, streams end) or comes back.
    void setDown(bool down) const { request(down ? "/down" : "/up"); }
    // Each stream's next part never ends (the picture's bytes again and again), or the stream is good again.
    void setEndless(bool endless) const { request(endless ? "/endless" : "/good"); }

private:
    void request(const char* path) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
            const QByteArray get = QByteArray("GET ") + path + " HTTP/1.0\r\n\r\n";
            [[maybe_unused]] const auto sent = ::send(fd, get.constData(), std::size_t(get.size()), 0);
            char answer[256];
            while (::recv(fd, answer, sizeof(answer), 0) > 0) {
            }
        }
        ::close(fd);
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_https;
};

// An RTSP camera showing the "smpte" test pattern at 320 × 240 as /h264 and /mjpeg, behind basic
// log-in as CameraUser. It can be stopped and started again on its port, as a camera restarting.
class RtspCamera final {
public:
    explicit RtspCamera(bool tcpOnly = false) : m_tcpOnly(tcpOnly) { start(); }
    ~RtspCamera() { stop(); }
    bool isRunning() const { return m_port != 0 && m_process.state() == QProcess::Running; }
    QString address(const QString& path) const {
        return QStringLiteral("rtsp://%1@127.0.0.1:%2%3").arg(CameraUser).arg(m_port).arg(path);
    }
    void stop() {
        m_process.terminate();
        m_process.waitForFinished();
    }
    void start() {
        QStringList arguments{QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/capture/rtsp_camera_server.py"),
                              QStringLiteral("--port"),
                              QString::number(m_port),
                              QStringLiteral("--user"),
                              CameraUser,
                              QStringLiteral("--password"),
                              CameraPassword,
                              QStringLiteral("--width"),
                              QString::number(CameraWidth),
                              QStringLiteral("--height"),
                              QString::number(CameraHeight)};
        if (m_tcpOnly) {
            arguments << QStringLiteral("--tcp-only");
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        m_port = m_process.waitForReadyRead(30000) ? quint16(m_process.readLine().trimmed().toUInt()) : 0;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    bool m_tcpOnly;
};

// An RTSP camera whose first answer misbehaves, as its path says (rtsp_faulty_camera_server.py):
// "/drip", "/endless-line", "/huge".
class FaultyRtspCamera final {
public:
    FaultyRtspCamera() {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/capture/rtsp_faulty_camera_server.py")});
        if (m_process.waitForReadyRead(20000)) {
            m_port = quint16(m_process.readLine().trimmed().toUInt());
        }
    }
    ~FaultyRtspCamera() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool isRunning() const { return m_port != 0; }
    QString address(const QString& path) const { return QStringLiteral("rtsp://127.0.0.1:%1%2").arg(m_port).arg(path); }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace skyloupe::test
