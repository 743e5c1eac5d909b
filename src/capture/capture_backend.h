#pragma once

#include "capture/gst_pointer.h"
#include "core/result.h"
#include "imaging/bitmap.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// One capture driver: the built-in test pattern or a camera.
struct CaptureDriver {
    QString name;
    QString version;
    QString stableId;                  // the same device keeps it whatever its index; also names its settings sub-key
    QString devicePath;                // a camera's V4L2 node, where it has one
    std::shared_ptr<GstDevice> device; // null for the test pattern
    bool isTestPattern() const { return !device; }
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

// A driver opened: the device streams from open to close, so that its pictures are settled when
// one is wanted. Frames nobody asked for are dropped before they are converted. A device that fails
// later (a camera unplugged) is reported through `failed`, on the thread that opened the session.
class CaptureSession final : public QObject {
    Q_OBJECT
public:
    // How long opening waits for the device's first frame.
    static constexpr std::chrono::milliseconds OpenTimeout{4000};
    // A camera's first pictures after it starts are often dark or badly exposed: grabs wait past them.
    static constexpr quint64 SettleFrames = 10;

    // Opens the driver in the `requested` format (its preferred one when empty) and waits until the
    // device delivers its first frame. Throws std::runtime_error, with GStreamer's reason, when the
    // device does not start, fails, or delivers nothing within OpenTimeout.
    CaptureSession(const CaptureDriver& driver, const std::optional<CaptureFormat>& requested);
    ~CaptureSession() override;

    // Whether frames are converted for the live picture.
    void setPreviewActive(bool active);
    // The newest converted frame for the live picture (32-bit, QImage::Format_RGB32); null before the first one.
    QImage latestFrame() const;
    // A fresh, settled frame as a 24-bit picture; empty on failure. Waits while the device keeps
    // delivering: past the settling frames after opening, then for one new frame; it gives up when
    // no frame came for a frame interval (see stallLimit).
    std::optional<Bitmap> grabFrame();
    QSize pictureSize() const;

signals:
    void failed(const QString& message);

private:
    static int busMessage(GstBus* bus, GstMessage* message, void* self);
    static int newSample(GstElement* sink, void* self);
    static int frameProduced(GstPad* pad, GstPadProbeInfo* info, void* self);
    void fail(const QString& message);
    void updateGate();
    void close();
    // How long a wait for the next frame may last: the frame interval with room for jitter.
    std::chrono::steady_clock::duration stallLimit() const;

    GstPointer<GstElement> m_pipeline;
    GstElement* m_gate = nullptr; // in the pipeline, which holds it
    mutable std::mutex m_mutex;
    std::condition_variable m_frameArrived;
    GstSamplePointer m_latest;
    quint64 m_framesConverted = 0;
    quint64 m_framesProduced = 0;
    std::chrono::steady_clock::time_point m_lastFrameAt;
    std::chrono::steady_clock::duration m_negotiatedInterval{};
    std::chrono::steady_clock::duration m_recentGap{};
    std::atomic<bool> m_failed{false};
    QString m_failure;
    bool m_previewActive = false;
    int m_grabsWaiting = 0;
};

// A grab of a fresh frame from `session` that any thread may run (CaptureSession::grabFrame). It
// holds the session while it exists, so a camera closed meanwhile goes only once the grab is let go;
// let it go on the thread that opened the session. Fails naming `cameraName` when no frame came.
std::function<Result<Bitmap>()> frameGrabFrom(std::shared_ptr<CaptureSession> session, const QString& cameraName);

} // namespace skyloupe
