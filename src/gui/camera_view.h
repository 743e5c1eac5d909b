#pragma once

#include "capture/camera_opener.h"
#include "capture/capture_backend.h"
#include "capture/capture_rules.h"

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <stdexcept>

namespace skyloupe {

// The capture control's errors, each with its fixed message.
class NoDriverError : public std::runtime_error {
public:
    NoDriverError() : std::runtime_error("No capture driver selected") {}
};
class NoCaptureWindowError : public std::runtime_error {
public:
    NoCaptureWindowError() : std::runtime_error("Can not create capture window") {}
};
class NotConnectedError : public std::runtime_error {
public:
    NotConnectedError() : std::runtime_error("Can not connect capture driver with capture window") {}
};
class NoOverlayError : public std::runtime_error {
public:
    NoOverlayError() : std::runtime_error("Driver has no overlay mode") {}
};
class BufferFileError : public std::runtime_error {
public:
    BufferFileError() : std::runtime_error("Could not create tmp file") {}
};

// The live picture: a child area laid at (0, 0) of the control that paints the frames. Mouse input
// goes through it to the control.
class LiveView final : public QWidget {
    Q_OBJECT
public:
    explicit LiveView(QWidget* parent);
    void showFrame(QImage frame);
    void clear();
    // Shows the picture in sight greyed, with `caption` over its foot, until setLive; it stays while
    // the camera is closed and opened again.
    void setStale(const QString& caption);
    void setLive();
    // While a camera opens: `caption` over a black picture; empty when it is no longer opening.
    void setOpening(const QString& caption);
    bool isStale() const { return !m_staleCaption.isEmpty(); }
    bool hasPicture() const { return !m_frame.isNull() || !m_staleFrame.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_frame;
    QImage m_staleFrame; // greyed, while stale
    QString m_staleCaption;
    QString m_openingCaption;
};

// The capture control: chooses and opens a capture driver by its index in the program's device
// list, shows its live picture, grabs frames and saves or copies them, and opens the driver's format
// and source dialogs. States: no driver (driverIndex -1) → closed (a driver chosen) → opening → open →
// previewing. Opening runs away from the window's thread (a camera may take seconds to give its first
// frame): the live picture says "Opening camera…" meanwhile, and the window stays usable.
// The chosen driver keeps its index up to date as cameras come and go; when it goes itself, the
// choice is none.
class CameraView final : public QWidget {
    Q_OBJECT
public:
    explicit CameraView(QWidget* parent = nullptr);
    ~CameraView() override;

    int driverIndex() const { return m_driverIndex; }
    void setDriverIndex(int index);
    QString driverName() const { return m_driverName; }
    void setDriverName(const QString& name);
    // The chosen driver's stable id; empty without a driver.
    QString driverId() const;

    bool isDriverOpen() const { return m_session != nullptr; }
    // Whether the driver is being opened.
    bool isOpening() const { return m_isOpening; }
    // Opening starts the driver's opening and returns (NoDriverError without a driver): opened once
    // the device delivers its first frame, else openingFailed. Closing drops an opening under way.
    void setDriverOpen(bool open);
    // Whether the live picture is shown, or asked for while the driver opens.
    bool isPreviewing() const { return (m_session && m_previewing) || (m_isOpening && m_previewWanted); }
    // The live picture on (opening the driver first where it is closed) or off.
    void setPreviewing(bool on);
    bool isOverlaid() const { return false; }
    void setOverlaid(bool on);
    bool hasOverlay() const { return false; }

    bool scalesToWindow() const { return m_scaleToWindow; }
    void setScalesToWindow(bool scale);
    bool keepsProportions() const { return m_keepProportions; }
    void setKeepsProportions(bool keep);
    quint16 previewRate() const { return m_previewRate; }
    void setPreviewRate(quint16 framesPerSecond);
    // The time between preview frames in force.
    int previewInterval() const { return m_previewTimer.interval(); }
    quint32 microsecondsPerFrame() const { return m_microSecPerFrame; }
    void setMicrosecondsPerFrame(quint32 microseconds);
    quint16 frameRate() const;
    void setFrameRate(quint16 framesPerSecond);
    quint32 captureIndexSize() const { return m_capIndexSize; }
    void setCaptureIndexSize(quint32 size);

    // Settings of capture to file, kept as given; the program captures single frames only.
    QString videoFileName = QStringLiteral("Video.avi");
    QString singleImageFile = QStringLiteral("Capture.bmp");
    bool capturesAudio = false;
    quint16 captureTimeLimit = 0;
    bool capturesToFile = true;
    quint16 bufferFileSize = 0;

    // Keeps the newest settled frame; the live picture goes on. False with the driver closed, or when
    // the device delivers nothing for a frame interval (see CaptureSession::grabFrame).
    bool grabFrame();
    // The same, and the live picture stops.
    bool grabFrameAndStop();
    // Writes the grabbed frame as a 24-bit BMP to singleImageFile. False with the driver closed.
    bool saveFrameToFile();
    // The frame the last grabFrame kept; nothing before one, or after a grab that failed.
    const std::optional<Bitmap>& grabbedFrame() const { return m_grabbed; }
    // A grab of a fresh frame that any thread may run (see frameGrabFrom); while the driver opens, it
    // waits for the opening first; with the driver closed, a Failure.
    Result<std::function<Result<Bitmap>()>> frameGrab() const;
    // Puts the grabbed frame on the clipboard. False with the driver closed.
    bool copyFrameToClipboard();
    // The driver's format and source dialogs: false without a driver.
    bool showFormatDialog();
    bool showSourceDialog();

    // The picture size of the open driver.
    QSize pictureSize() const { return m_pictureSize; }
    LiveView* liveView() const { return m_view; }
    CaptureSession* session() const { return m_session.get(); }
    // The chosen driver; none without one.
    const std::optional<CaptureDriver>& driver() const { return m_driver; }
    // Whether the driver is a network camera, whose open session opens its stream again by itself.
    bool isNetworkCamera() const { return m_driver && m_driver->isNetworkCamera(); }
    // Marks the live picture as stale (the camera gives no pictures): the last picture stays in
    // sight, greyed, with `caption` (when it came) over it, also while the driver is closed and
    // opened again, until setPictureLive.
    void setPictureStale(const QString& caption);
    void setPictureLive();
    bool isPictureStale() const { return m_view->isStale(); }

signals:
    void doubleClicked();
    // The open device failed or went away, and the driver is closed, or a network camera stopped and
    // is being opened again: one line that says so.
    void deviceLost(const QString& message);
    // A network camera that stopped is back.
    void deviceResumed(const QString& message);
    // The driver has opened.
    void opened();
    // The driver did not open: `message` says so (NotConnectedError's), `reason` why.
    void openingFailed(const QString& message, const QString& reason);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Starts opening the driver unless it is open or opening.
    void createLiveView();
    // The opened session becomes the driver's.
    void attach(std::shared_ptr<CaptureSession> session);
    void destroyLiveView();
    void sizeLiveView();
    void showNewestFrame();
    void deviceFailed(const QString& message);
    void followDeviceList();
    bool runDriverDialog(bool (CameraView::*dialog)());
    void restartCapture();
    bool formatDialog();
    bool sourceDialog();

    std::optional<CaptureDriver> m_driver;
    int m_driverIndex = -1;
    QString m_driverName;
    std::shared_ptr<CaptureSession> m_session; // shared with a cycle's grab under way
    CameraOpener m_opener;
    bool m_isOpening = false;
    bool m_previewWanted = false; // the live picture, once the opening ends
    quint64 m_opening = 0;        // counts openings: an outcome not the latest's is dropped
    std::shared_future<CameraOpener::Opened> m_openingOutcome; // for a cycle's grab meanwhile
    LiveView* m_view;
    QTimer m_previewTimer;
    bool m_previewing = false;
    bool m_scaleToWindow = false;
    bool m_keepProportions = false;
    quint16 m_previewRate = 30;
    quint32 m_microSecPerFrame = 66667;
    quint32 m_capIndexSize = 0;
    QSize m_pictureSize;
    std::optional<Bitmap> m_grabbed;
};

} // namespace skyloupe
