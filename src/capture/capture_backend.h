#pragma once

#include "capture/gst_pointer.h"
#include "core/result.h"
#include "core/timed_condition.h"
#include "imaging/bitmap.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

// GStreamer's own declarations of these types, repeated so that this header needs no GStreamer
// include; the struct tags are GStreamer's names.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GstElement GstElement;
typedef struct _GstDevice GstDevice;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GstPad GstPad;
typedef struct _GstPadProbeInfo GstPadProbeInfo;
// NOLINTEND(bugprone-reserved-identifier)

namespace skyloupe {

// Starts GStreamer once for the process. Throws std::runtime_error when it cannot start.
void initialiseGStreamer();

// The largest number of capture drivers, indexes 0 to 9.
inline constexpr int MaxCaptureDrivers = 10;

// One capture driver: the built-in test pattern, a camera of this machine, or a network camera.
struct CaptureDriver {
    QString name;
    QString version;
    QString stableId;                  // the same device keeps it whatever its index; also names its settings sub-key
    QString devicePath;                // a camera's V4L2 node, where it has one
    std::shared_ptr<GstDevice> device; // a camera of this machine
    QUrl address;                      // a network camera's, with its user but without its password
    bool isNetworkCamera() const { return !address.isEmpty(); }
    bool isTestPattern() const { return !device && !isNetworkCamera(); }
    // The driver's line in a driver list: name, one blank, version.
    QString listLine() const { return name + QLatin1Char(' ') + version; }
};

// The built-in test pattern, driver 0 of every driver list.
CaptureDriver testPatternDriver();

// A picture format a driver can deliver.
struct CaptureFormat {
    int width = 0;
    int height = 0;
    QString pixelFormat; // "YUY2", "MJPG", ...; for the test pattern its pattern name
    int framesPerSecond = 30;
    QString text() const;
    bool operator==(const CaptureFormat&) const = default;
};

// The formats `driver` offers (from its caps).
std::vector<CaptureFormat> supportedFormats(const CaptureDriver& driver);

// The patterns the test-pattern driver can show.
QStringList testPatterns();

// What opening a network camera needs besides its address: its password and, for a camera with a
// certificate of its own, that certificate's trusted SHA-256 fingerprint.
struct NetworkAccess {
    QString password;
    QString trustedFingerprint;
};
class CameraCertificateCheck;
class RtspConnections;

// Opening a network camera failed on its certificate, which the system does not trust and whose
// fingerprint is not the trusted one.
class UntrustedCertificate : public std::runtime_error {
public:
    UntrustedCertificate(const QString& message, QString offeredFingerprint)
        : std::runtime_error(message.toStdString()), fingerprint(std::move(offeredFingerprint)) {}
    QString fingerprint;
};

// A driver opened: the device streams from open to close, so that its pictures are settled when
// one is wanted. Frames nobody asked for are dropped before they are converted (for JPEG sources,
// before they are decoded). A device that fails later (a camera unplugged) is reported through
// `failed`, on the thread that opened the session.
//
// A network camera is never given up: a stream that stops is reported through `interrupted` and
// opened again, every second, until pictures come again (`resumed`); meanwhile grabs fail with the
// reason. A camera that answers one picture per request is asked once per grab, and while the live
// picture is shown at its rate. Only whole JPEG pictures are ever decoded.
class CaptureSession final : public QObject {
    Q_OBJECT
public:
    // How long opening waits for the device's first frame; a network camera's, for its first answer.
    static constexpr std::chrono::milliseconds OpenTimeout{4000};
    static constexpr std::chrono::milliseconds NetworkOpenTimeout{12000};
    // How long a network stream may bring no picture before it is opened again.
    static constexpr std::chrono::seconds NetworkStallLimit{10};
    // How often an RTSP camera's connections are looked at while it is open.
    static constexpr std::chrono::milliseconds RtspCheckInterval{50};
    // A camera's first pictures after it starts are often dark or badly exposed: grabs wait past them.
    static constexpr quint64 SettleFrames = 10;

    // Opens the driver in the `requested` format (its preferred one when empty) and waits until the
    // device delivers its first frame. Throws std::runtime_error, with GStreamer's reason, when the
    // device does not start, fails, or delivers nothing within OpenTimeout; UntrustedCertificate for
    // a network camera's certificate.
    CaptureSession(const CaptureDriver& driver, const std::optional<CaptureFormat>& requested,
                   const NetworkAccess& access = {});
    ~CaptureSession() override;

    // Whether frames are converted for the live picture, and (for a camera that is asked for each
    // picture) how often it is asked meanwhile.
    void setPreviewActive(bool active, int framesPerSecond = 30);
    // The newest converted frame for the live picture (32-bit, QImage::Format_RGB32); null before the first one.
    QImage latestFrame() const;
    // A fresh, settled frame as a 24-bit picture, or why there is none. Waits while the device keeps
    // delivering: past the settling frames after opening, then for one new frame; it gives up when
    // no frame came for a frame interval (see stallLimit). A camera asked for each picture is asked
    // once and waited for up to its answer's time limit.
    Result<Bitmap> grabFrame();
    QSize pictureSize() const;

signals:
    void failed(const QString& message);
    void interrupted(const QString& message);
    void resumed();

private:
    static int busMessage(GstBus* bus, GstMessage* message, void* self);
    static int newSample(GstElement* sink, void* self);
    static int frameProduced(GstPad* pad, GstPadProbeInfo* info, void* self);
    static int streamEnded(GstPad* pad, GstPadProbeInfo* info, void* self);
    // Counts a network camera's bytes on their way to a picture; refuses them past the largest picture.
    static int bytesArrived(GstPad* pad, GstPadProbeInfo* info, void* self);
    static void watchNewPad(GstElement* element, GstPad* pad, void* self);
    void watchBytes(GstPad* pad);
    // Whether an RTSP camera's connections brought more than any picture since the last one; they
    // are then shut down.
    bool rtspAnswerTooLarge();
    // Shuts an RTSP camera's connections down, so that a state change never waits on its answer.
    void cutRtspConnections();
    void endOfStream();
    void fail(const QString& message);
    void interrupt(const QString& message);
    void updateGate();
    void close();
    [[noreturn]] void throwOpeningFailure(const QString& failure) const;
    void openNetworkCamera(const CaptureDriver& driver, const NetworkAccess& access, GstElement* convert);
    // The network camera's own thread: asks a snapshot camera, or opens a stopped stream again.
    void keepPolling();
    void keepStreaming();
    // A polled camera's grab: asks it once and waits for the picture; the converted sample (a reference).
    Result<GstSample*> pollFrame(std::unique_lock<std::mutex>& lock);
    Result<Bitmap> convertedFrame(GstSample* sample) const;
    // How long a wait for the next frame may last: the frame interval with room for jitter.
    std::chrono::steady_clock::duration stallLimit() const;

    enum class Source { Local, PolledCamera, StreamingCamera };

    Source m_source = Source::Local;
    QUrl m_address;
    NetworkAccess m_access;
    std::shared_ptr<CameraCertificateCheck> m_certificateCheck;
    quint64 m_settleFrames = SettleFrames;
    GstPointer<GstElement> m_pipeline;
    GstElement* m_gate = nullptr;        // in the pipeline, which holds it
    GstElement* m_pictureFeed = nullptr; // a polled camera's appsrc, in the pipeline
    mutable std::mutex m_mutex;
    TimedCondition m_frameArrived;
    GstSamplePointer m_latest;
    quint64 m_framesConverted = 0;
    quint64 m_framesProduced = 0;
    std::chrono::steady_clock::time_point m_lastFrameAt;
    std::chrono::steady_clock::duration m_negotiatedInterval{};
    std::chrono::steady_clock::duration m_recentGap{};
    // What a network camera sent since its last picture came out of the demuxer or decoder.
    std::atomic<qint64> m_bytesSincePicture{0};
    // An RTSP camera's connections, and what had come over them at the last picture.
    std::unique_ptr<RtspConnections> m_rtspConnections;
    quint64 m_rtspBytesAtPicture = 0;
    quint64 m_rtspFramesSeen = 0;
    std::atomic<bool> m_failed{false};
    QString m_failure;
    bool m_previewActive = false;
    int m_previewRate = 30;
    int m_grabsWaiting = 0;
    // A network camera's: whether it is open yet, why its stream stopped (empty while it runs), and
    // the questions its thread was asked and has answered, with the last answer's failure.
    std::atomic<bool> m_opened{false};
    QString m_interruption;
    bool m_reopenWanted = false;
    bool m_stopping = false;
    std::atomic<bool> m_cancelled{false};
    quint64 m_pollsAsked = 0;
    quint64 m_pollsAnswered = 0;
    QString m_pollFailure;
    TimedCondition m_keeperWake;
    std::thread m_keeper;
};

// A grab of a fresh frame from `session` that any thread may run (CaptureSession::grabFrame). It
// holds the session while it exists, so a camera closed meanwhile goes only once the grab is let go;
// let it go on the thread that opened the session. Fails naming `cameraName` when no frame came.
std::function<Result<Bitmap>()> frameGrabFrom(std::shared_ptr<CaptureSession> session, const QString& cameraName);

} // namespace skyloupe
