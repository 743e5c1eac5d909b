#pragma once

#include "capture/capture_backend.h"
#include "capture/capture_rules.h"
#include "station/station_camera.h"

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <stdexcept>

namespace skyloupe {

// The capture control's errors, each with its fixed message (NoDriverError's with the station's camera).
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

// The capture control: chooses and opens a station's camera by its index in the program's device
// list, shows its live picture, grabs frames and saves or copies them, and opens the driver's format
// and source dialogs. States: no driver (driverIndex -1) → closed (a driver chosen) → opening → open →
// previewing. Opening runs away from the window's thread (a camera may take seconds to give its first
// frame): the live picture says "Opening camera…" meanwhile, and the window stays usable.
// The chosen driver keeps its index up to date as cameras come and go; when it goes itself, the
// choice is none. The station's cycles may close and open the camera too (its keeping rule): a live
// picture on then comes back once it has opened again.
class CameraView final : public QWidget {
    Q_OBJECT
public:
    // The control of `camera`, which outlives it.
    explicit CameraView(StationCamera& camera, QWidget* parent = nullptr);
    // The control of a camera of its own.
    explicit CameraView(QWidget* parent = nullptr);
    ~CameraView() override;

    int driverIndex() const { return m_driverIndex; }
    void setDriverIndex(int index);
    QString driverName() const { return m_driverName; }
    void setDriverName(const QString& name);
    // The chosen driver's stable id; empty without a driver.
    QString driverId() const;

    bool isDriverOpen() const { return m_camera.isOpen(); }
    // Whether the driver is being opened.
    bool isOpening() const { return m_camera.isOpening(); }
    // Opening starts the driver's opening and returns (NoDriverError without a driver): opened once
    // the device delivers its first frame, else openingFailed. Closing drops an opening under way.
    void setDriverOpen(bool open);
    // Whether the live picture is shown, or asked for while the driver opens.
    bool isPreviewing() const { return (isDriverOpen() && m_previewing) || (isOpening() && m_previewWanted); }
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
    // Puts the grabbed frame on the clipboard. False with the driver closed.
    bool copyFrameToClipboard();
    // The driver's format and source dialogs: false without a driver.
    bool showFormatDialog();
    bool showSourceDialog();

    // The picture size of the open driver.
    QSize pictureSize() const { return m_pictureSize; }
    LiveView* liveView() const { return m_view; }
    CaptureSession* session() const { return m_camera.session(); }
    // The chosen driver; none without one.
    const std::optional<CaptureDriver>& driver() const { return m_camera.driver(); }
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
    // The driver did not open: `message` says so (NotConnectedError's), `reason` why; `forCycle` when
    // a cycle opened it, which tells its failure as its own.
    void openingFailed(const QString& message, const QString& reason, bool forCycle);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Starts opening the driver unless it is open or opening.
    void createLiveView();
    // The camera has started opening: the live picture says so.
    void showOpening();
    // The camera has opened: its live picture is shown.
    void showOpened();
    // The camera was closed: no live picture.
    void showClosed();
    // Closes the camera, the live picture with it.
    void destroyLiveView();
    void sizeLiveView();
    void showNewestFrame();
    void followDeviceList();
    bool runDriverDialog(bool (CameraView::*dialog)());
    void restartCapture();
    bool formatDialog();
    bool sourceDialog();

    std::unique_ptr<StationCamera> m_ownCamera; // without a station's
    StationCamera& m_camera;
    int m_driverIndex = -1;
    QString m_driverName;
    // The live picture, once the camera has opened: asked for while it opens, or on when the station
    // closed it.
    bool m_previewWanted = false;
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
