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

namespace skyloupe {

// Whether `data` holds a whole JPEG picture: it starts with the start-of-image marker and ends
// with the end-of-image marker (a transfer cut short ends without it). Blanks after it are allowed.
bool isWholeJpeg(const std::uint8_t* data, std::size_t size);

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

// A GStreamer error of a network camera's pipeline as one line for the user.
QString networkFailureText(GstMessage* message, const CameraCertificateCheck* check);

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
