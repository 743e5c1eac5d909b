#pragma once

#include "imaging/bitmap.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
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
typedef struct _GstSample GstSample;
// NOLINTEND(bugprone-reserved-identifier)

namespace skyloupe {

// The largest number of capture drivers, indexes 0 to 9.
inline constexpr int MaxCaptureDrivers = 10;

// One capture driver: the built-in test pattern or a camera.
struct CaptureDriver {
    QString name;
    QString version;
    QString stableId; // the same device keeps it whatever its index; also names its settings sub-key
    QString devicePath; // a camera's V4L2 node, where it has one
    std::shared_ptr<GstDevice> device; // null for the test pattern
    bool isTestPattern() const { return !device; }
};

// The drivers by index: 0 is the test pattern, then the cameras GStreamer finds, ordered by device node.
std::vector<CaptureDriver> findCaptureDrivers();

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
// one is wanted. Frames nobody asked for are dropped before they are converted. Errors of the device
// (a camera unplugged) arrive through onError on the thread that opened the session.
class CaptureSession final : public QObject {
    Q_OBJECT
public:
    // Opens the driver in the `requested` format (its preferred one when empty). Throws
    // std::runtime_error when the device does not start.
    CaptureSession(const CaptureDriver& driver, const std::optional<CaptureFormat>& requested);
    ~CaptureSession() override;

    // Whether frames are converted for the live picture.
    void setPreviewActive(bool active);
    // The newest converted frame for the live picture; null before the first one.
    QImage latestFrame() const;
    // A fresh, settled frame as a 24-bit picture, waiting for it up to `timeoutMs`; empty on failure.
    std::optional<Bitmap> grabFrame(int timeoutMs = 3000);
    QSize pictureSize() const;

signals:
    void failed(const QString& message);

private:
    static int busMessage(GstBus* bus, GstMessage* message, void* self);
    static int newSample(GstElement* sink, void* self);
    void updateGate();

    GstElement* m_pipeline = nullptr;
    GstElement* m_gate = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_frameArrived;
    GstSample* m_latest = nullptr;
    quint64 m_framesConverted = 0;
    std::atomic<quint64> m_framesProduced{0};
    std::atomic<bool> m_failed{false};
    bool m_previewActive = false;
    int m_grabsWaiting = 0;
};

} // namespace skyloupe
