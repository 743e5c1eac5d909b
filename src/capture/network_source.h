#pragma once

// The parts of a capture pipeline that reach a camera over the network: HTTP(S) through
// souphttpsrc, RTSP through rtspsrc, each logged in and, for HTTPS, with the camera's certificate
// checked by the authorities or by a trusted fingerprint.

#include "capture/capture_backend.h"
#include "capture/gst_pointer.h"
#include "core/result.h"

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace skyloupe {

// Whether `data` holds a whole JPEG picture: it starts with the start-of-image marker and ends
// with the end-of-image marker (a transfer cut short ends without it). Blanks after it are allowed.
bool isWholeJpeg(const std::uint8_t* data, std::size_t size);

// The largest picture taken from a network camera. A camera that sends more without a whole
// picture is refused (and its stream opened again), so that what it sends is never held beyond it.
inline constexpr qsizetype LargestCameraPicture = qsizetype(64) << 20;
// Why a camera's bytes were refused when it passed LargestCameraPicture.
QString pictureTooLargeText();

// How long a network camera may keep an answer waiting before it counts as not answering.
inline constexpr std::chrono::seconds NetworkAnswerTimeout{10};

// Checks an HTTPS camera's certificate and remembers the fingerprint of one it refused. Shared by
// the elements it is set on, whose threads check with it.
class CameraCertificateCheck;
std::shared_ptr<CameraCertificateCheck> cameraCertificateCheck(const QString& trustedFingerprint);
// The fingerprint of the last certificate the check refused; empty when none was since the check
// forgot (at each new connection).
QString refusedCertificate(const CameraCertificateCheck& check);
void forgetRefusedCertificate(CameraCertificateCheck& check);

// A souphttpsrc for `address` (its password left out of the location and given as the log-in).
GstPointer<GstElement> makeHttpSource(const QUrl& address, const NetworkAccess& access,
                                      const std::shared_ptr<CameraCertificateCheck>& check);
// An rtspsrc for `address`: UDP first, TCP when UDP brings nothing within two seconds.
GstPointer<GstElement> makeRtspSource(const QUrl& address, const NetworkAccess& access);

// The TCP connections that rtspsrc opens to one camera. rtspsrc bounds neither how long an answer
// may take (each byte renews its time-out, and a message once begun cannot be cancelled) nor how
// large it may claim to be: the session holds on to the connections so that it can shut them down,
// which ends a read that waits on one at once, and can see how much came over them.
class RtspConnections {
public:
    explicit RtspConnections(const QUrl& address);
    ~RtspConnections();
    RtspConnections(const RtspConnections&) = delete;
    RtspConnections& operator=(const RtspConnections&) = delete;
    // The bytes received over the connections still open.
    quint64 bytesReceived() const;
    // Shuts the connections still open down.
    void cut() const;

private:
    friend struct RtspConnectionRegistry;
    QString m_host;
    int m_port;
    std::vector<std::pair<quint64, int>> m_sockets; // (the socket's number, our duplicate of it)
};

// A GStreamer error of a network camera's pipeline as one line for the user; `redirectedTo`, where
// the camera's answer pointed, when the pipeline's messages told it.
QString networkFailureText(GstMessage* message, const CameraCertificateCheck* check, const QString& redirectedTo = {});
// Where an HTTP answer's redirection points, from souphttpsrc's "http-headers" message; empty for
// any other message.
QString redirectionTarget(GstMessage* message);

// What an HTTP(S) camera answered one request with: a picture, or the start of an MJPEG stream.
struct CameraAnswer {
    bool isStream = false;
    QByteArray picture; // a whole JPEG
};
// Asks the camera at `address` once. A picture is read whole; a stream is left at its start. Gives
// up when `cancelled` becomes true. Fails with the reason: no answer, refused log-in, an answer that
// is no picture, a torn picture.
Result<CameraAnswer> askCamera(const QUrl& address, const NetworkAccess& access,
                               const std::shared_ptr<CameraCertificateCheck>& check,
                               const std::atomic<bool>& cancelled);

} // namespace skyloupe
