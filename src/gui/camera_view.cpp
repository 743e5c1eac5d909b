/*
 * Implements the capture control and its live picture. CameraView follows the StationCamera's
 * signals (opening started, opened, closed, failed, stopped) and sets LiveView's state for each:
 * opening caption, live frames or greyed stale frame, along with its size in the control. While
 * previewing, a timer polls the session for its newest frame. A grab keeps a Bitmap, which saving
 * and copying then use. The driver is chosen by its index in the program's device list and
 * re-synced whenever that list changes. The format and source dialogs remember a format per driver
 * id and restart an open capture in it.
 */
#include "gui/camera_view.h"

#include "capture/camera_controls.h"
#include "capture/device_settings.h"
#include "gui/apply_language.h"
#include "gui/driver_dialogs.h"
#include "imaging/bmp_codec.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace skyloupe {

LiveView::LiveView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CapWindow"));
    // Mouse input belongs to the control underneath, which places this view at its own (0, 0).
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LiveView::showFrame(QImage frame) {
    m_frame = std::move(frame);
    update();
}

void LiveView::clear() {
    m_frame = QImage();
    update();
}

void LiveView::setStale(const QString& caption) {
    // Only the first call of a stale period copies the frame; later calls change only the caption,
    // so the greyed picture stays the one from when pictures stopped. With no frame, only the
    // caption shows.
    if (!isStale() && !m_frame.isNull()) {
        // A copy of its own: the frame in sight belongs to a camera that may be closed meanwhile.
        m_staleFrame = m_frame.convertToFormat(QImage::Format_Grayscale8);
    }
    m_staleCaption = caption;
    update();
}

void LiveView::setLive() {
    m_staleFrame = QImage();
    m_staleCaption.clear();
    update();
}

void LiveView::setOpening(const QString& caption) {
    m_openingCaption = caption;
    update();
}

void LiveView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The opening caption wins only while there is neither a frame nor a stale picture.
    if (!m_openingCaption.isEmpty() && m_frame.isNull() && !isStale()) {
        painter.fillRect(rect(), Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, m_openingCaption);
        return;
    }
    const QImage& picture = isStale() ? m_staleFrame : m_frame;
    if (picture.isNull()) {
        painter.fillRect(rect(), Qt::black);
    } else {
        // Scaled without smoothing: the live picture is for looking, not for keeping.
        painter.drawImage(rect(), picture);
    }
    if (!isStale()) {
        return;
    }
    // The caption on a dark band across the foot, so that it reads over any picture.
    const QFontMetrics metrics(font());
    // With a font 16 pixels high, the band is 24 pixels tall at the foot. A control shorter than
    // that gets the band from its top, over its whole height. The caption is elided to the band's
    // width less 12, which covers the 6-pixel margins on both sides.
    const int bandHeight = metrics.height() + 8;
    const QRect band(0, std::max(0, height() - bandHeight), width(), std::min(height(), bandHeight));
    painter.fillRect(band, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(band.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(m_staleCaption, Qt::ElideRight, std::max(0, band.width() - 12)));
}

CameraView::CameraView(StationCamera& camera, QWidget* parent)
    : QWidget(parent), m_camera(camera), m_view(new LiveView(this)) {
    setObjectName(QStringLiteral("VideoCap1"));
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    resize(100, 100);
    // The view stays hidden until an opening starts or a stale picture is set.
    m_view->hide();
    m_previewTimer.setInterval(previewIntervalMs(m_previewRate));
    connect(&m_previewTimer, &QTimer::timeout, this, &CameraView::showNewestFrame);
    connect(&CaptureDeviceList::program(), &CaptureDeviceList::changed, this, &CameraView::followDeviceList);
    connect(&m_camera, &StationCamera::openingStarted, this, &CameraView::showOpening);
    connect(&m_camera, &StationCamera::opened, this, &CameraView::showOpened);
    connect(&m_camera, &StationCamera::closed, this, &CameraView::showClosed);
    // A failed opening drops any live picture asked for and leaves the view in sight only for a
    // stale picture. The message is NotConnectedError's fixed text, and the camera's reason goes
    // beside it.
    connect(&m_camera, &StationCamera::openingFailed, this, [this](const QString& reason, bool forCycle) {
        m_previewWanted = false;
        m_view->setOpening({});
        m_view->setVisible(m_view->isStale() && m_view->hasPicture());
        emit openingFailed(QString::fromUtf8(NotConnectedError().what()), reason, forCycle);
    });
    connect(&m_camera, &StationCamera::stopped, this, &CameraView::deviceLost);
    connect(&m_camera, &StationCamera::interrupted, this, &CameraView::deviceLost);
    connect(&m_camera, &StationCamera::resumed, this, &CameraView::deviceResumed);
    if (m_camera.driver()) {
        // A camera that already has a driver gets its index and name from the device list here.
        followDeviceList(); // its index in the list
    }
}

CameraView::CameraView(QWidget* parent) : CameraView(*new StationCamera, parent) {
    // The reference is bound before the body runs; m_ownCamera then owns the camera and deletes it
    // when the control ends.
    m_ownCamera.reset(&m_camera);
}

CameraView::~CameraView() {
    if (m_ownCamera) {
        // Its end closes it, which this control, ending before it, no longer shows.
        disconnect(m_ownCamera.get(), nullptr, this, nullptr);
    }
}

QString CameraView::driverId() const {
    return driver() ? driver()->stableId : QString();
}

void CameraView::setDriverIndex(int index) {
    // Choosing the index already in force does nothing; any other index closes the camera first.
    // An index with no driver behind it gives -1 and an empty name, and the camera chooses none.
    if (index == m_driverIndex) {
        return;
    }
    destroyLiveView();
    std::optional<CaptureDriver> chosen = CaptureDeviceList::program().driverAt(index);
    m_driverIndex = chosen ? index : -1;
    m_driverName = chosen ? chosen->name : QString();
    m_camera.choose(std::move(chosen));
}

void CameraView::setDriverName(const QString& name) {
    if (name == m_driverName) {
        return;
    }
    const std::vector<CaptureDriver>& drivers = CaptureDeviceList::program().drivers();
    const auto named =
        std::find_if(drivers.begin(), drivers.end(), [&](const CaptureDriver& driver) { return driver.name == name; });
    // The first driver with that name wins. A name that is not found gives -1.
    setDriverIndex(named == drivers.end() ? -1 : int(named - drivers.begin()));
}

void CameraView::setDriverOpen(bool open) {
    // An opening under way counts as open, so asking to open then does nothing, while asking to
    // close drops the opening.
    if (open == (isDriverOpen() || isOpening())) {
        return;
    }
    if (open) {
        createLiveView();
    } else {
        destroyLiveView();
    }
}

void CameraView::createLiveView() {
    if (isDriverOpen() || isOpening()) {
        return;
    }
    if (!driver()) {
        throw NoDriverError();
    }
    (void)m_camera.open(); // (a driver is chosen)
}

void CameraView::showOpening() {
    m_view->clear();
    m_view->setOpening(textOrDesigned(QStringLiteral("OpeningCamera"), QStringLiteral("Otwieranie kamery…")));
    m_view->show();
    sizeLiveView();
}

void CameraView::showOpened() {
    const std::optional<CaptureFormat> format = rememberedFormat(driver()->stableId);
    m_view->setOpening({});
    // A remembered format gives a picture size for laying out the view before the first frame.
    // Without one, the size stays empty until a frame supplies it. The interval is set again here
    // because setPreviewRate only changes it while the camera is open.
    m_pictureSize = format ? QSize(format->width, format->height) : QSize();
    m_previewing = false;
    m_previewTimer.setInterval(previewIntervalMs(m_previewRate));
    m_view->clear();
    m_view->show();
    sizeLiveView();
    // The wish is read and cleared in one step, so a live picture asked for during opening, or on
    // when the station closed the camera, starts exactly once.
    if (std::exchange(m_previewWanted, false)) {
        setPreviewing(true);
    }
    emit opened();
}

void CameraView::showClosed() {
    // Closed by the station (its keeping rule, or a camera that stopped), a live picture that was on
    // comes back once the camera has opened again; closed here, the caller says.
    m_previewWanted = m_previewWanted || m_previewing;
    m_previewTimer.stop();
    m_previewing = false;
    m_view->setOpening({});
    m_view->clear();
    // A stale picture stays in sight while the camera is closed.
    m_view->setVisible(m_view->isStale() && m_view->hasPicture());
}

void CameraView::destroyLiveView() {
    m_camera.close();
    // The wish is cleared after the close, so a close asked for here does not bring the live
    // picture back on the next opening.
    m_previewWanted = false;
}

void CameraView::setPictureStale(const QString& caption) {
    m_view->setStale(caption);
    if (m_view->hasPicture()) {
        m_view->show();
    }
}

void CameraView::setPictureLive() {
    m_view->setLive();
    m_view->setVisible(isDriverOpen());
}

void CameraView::followDeviceList() {
    if (!driver()) {
        m_driverIndex = -1;
        m_driverName.clear();
        return;
    }
    // The chosen device gone, its camera is none (and stops, if open): an index with no driver
    // behind it is no driver.
    m_driverIndex = CaptureDeviceList::program().indexOf(driver()->stableId);
    if (m_driverIndex < 0) {
        m_driverName.clear();
    } else {
        m_driverName = driver()->name;
    }
}

// Turning the picture on opens the camera where needed, which throws NoDriverError without a
// driver. While the camera is still opening, the wish waits in m_previewWanted for showOpened;
// with the camera neither open nor opening, the wish is dropped. Once the camera is open, the
// session is told, with the preview rate, and the timer starts or stops.
void CameraView::setPreviewing(bool on) {
    if (on == isPreviewing()) {
        return;
    }
    if (on) {
        createLiveView();
    }
    if (!isDriverOpen()) {
        m_previewWanted = on && isOpening();
        return;
    }
    m_previewing = on;
    session()->setPreviewActive(on, m_previewRate);
    if (on) {
        m_previewTimer.start();
    } else {
        m_previewTimer.stop();
    }
    update();
}

void CameraView::setOverlaid(bool on) {
    if (on == isOverlaid()) {
        return;
    }
    // isOverlaid is always false, so turning the overlay off returns quietly and turning it on
    // always throws.
    throw NoOverlayError();
}

void CameraView::setScalesToWindow(bool scale) {
    if (scale == m_scaleToWindow) {
        return;
    }
    m_scaleToWindow = scale;
    if (isDriverOpen()) {
        sizeLiveView();
    }
    update();
}

void CameraView::setKeepsProportions(bool keep) {
    if (keep == m_keepProportions) {
        return;
    }
    m_keepProportions = keep;
    if (isDriverOpen()) {
        sizeLiveView();
    }
    update();
}

void CameraView::setPreviewRate(quint16 framesPerSecond) {
    if (framesPerSecond == m_previewRate) {
        return;
    }
    // The comparison uses the rate as given, before it is clamped. The interval follows at once
    // only while the camera is open; otherwise showOpened sets it.
    m_previewRate = clampedPreviewRate(framesPerSecond);
    if (isDriverOpen()) {
        m_previewTimer.setInterval(previewIntervalMs(m_previewRate));
    }
}

void CameraView::setMicrosecondsPerFrame(quint32 microseconds) {
    // Values below 33333 microseconds are raised to it; for example, 10000 becomes 33333.
    m_microSecPerFrame = std::max<quint32>(microseconds, 33333);
}

quint16 CameraView::frameRate() const {
    // With the default 66667 microseconds, 1000000 / 66667 is about 15.0, which rounds to 15.
    return m_microSecPerFrame ? quint16(roundHalfEven(1000000.0 / m_microSecPerFrame)) : 0;
}

void CameraView::setFrameRate(quint16 framesPerSecond) {
    // Zero is ignored. For example, 30 gives 33333.3, which rounds to 33333. Unlike
    // setMicrosecondsPerFrame, nothing is raised here: 60 gives 16667.
    if (framesPerSecond != 0) {
        m_microSecPerFrame = quint32(roundHalfEven(1000000.0 / framesPerSecond));
    }
}

void CameraView::setCaptureIndexSize(quint32 size) {
    // Zero stays zero, and any other size is held between 1800 and 324000. For example, 500
    // becomes 1800 and 400000 becomes 324000.
    m_capIndexSize = size == 0 ? 0 : std::clamp<quint32>(size, 1800, 324000);
}

void CameraView::sizeLiveView() {
    // While the camera opens, the view says so across the whole control.
    const QSize area =
        isOpening() ? size() : captureWindowSize(size(), m_pictureSize, m_scaleToWindow, m_keepProportions);
    m_view->setGeometry(QRect(QPoint(0, 0), area));
    m_view->update();
}

void CameraView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resizing the control lays the view out again only while the view scales to the control or
    // shows the opening caption.
    if ((isDriverOpen() && m_scaleToWindow) || isOpening()) {
        sizeLiveView();
    }
}

void CameraView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit doubleClicked();
    }
    QWidget::mouseDoubleClickEvent(event);
}

void CameraView::showNewestFrame() {
    if (!isDriverOpen()) {
        return;
    }
    // An empty frame keeps the last picture in sight. A new size lays the view out before the
    // frame is shown.
    QImage frame = session()->latestFrame();
    if (frame.isNull()) {
        return;
    }
    if (frame.size() != m_pictureSize) {
        m_pictureSize = frame.size();
        sizeLiveView();
    }
    m_view->showFrame(std::move(frame));
}

bool CameraView::grabFrame() {
    if (!isDriverOpen()) {
        return false;
    }
    Result<Bitmap> grabbed = session()->grabFrame();
    // The frame is dropped before the result is checked, so after a failed grab grabbedFrame is
    // empty and saving or copying refuses.
    m_grabbed.reset();
    if (grabbed) {
        m_grabbed = std::move(grabbed).value();
        const QSize size(m_grabbed->width(), m_grabbed->height());
        if (size != m_pictureSize) {
            m_pictureSize = size;
            sizeLiveView();
        }
    }
    return m_grabbed.has_value();
}

bool CameraView::grabFrameAndStop() {
    const bool grabbed = grabFrame();
    // The live picture stops only on success; a failed grab leaves it running.
    if (grabbed) {
        setPreviewing(false);
    }
    return grabbed;
}

bool CameraView::saveFrameToFile() {
    if (!isDriverOpen() || !m_grabbed) {
        return false;
    }
    try {
        writeBmpFile(singleImageFile, *m_grabbed);
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

bool CameraView::copyFrameToClipboard() {
    if (!isDriverOpen() || !m_grabbed) {
        return false;
    }
    // This QImage only wraps the Bitmap's pixels with their row stride. copy() gives the clipboard
    // an image with its own data, so it stays valid after m_grabbed is replaced.
    const QImage frame(m_grabbed->bits(), m_grabbed->width(), m_grabbed->height(),
                       static_cast<qsizetype>(m_grabbed->stride()), QImage::Format_BGR888);
    QGuiApplication::clipboard()->setImage(frame.copy());
    return true;
}

bool CameraView::runDriverDialog(bool (CameraView::*dialog)()) {
    // Without a chosen index, both dialogs refuse before driver() is dereferenced. A dialog that
    // acted lays the view out and repaints at once.
    if (m_driverIndex < 0) {
        return false;
    }
    const bool shown = (this->*dialog)();
    if (shown) {
        sizeLiveView();
        repaint();
    }
    return shown;
}

bool CameraView::showFormatDialog() {
    return runDriverDialog(&CameraView::formatDialog);
}

bool CameraView::showSourceDialog() {
    return runDriverDialog(&CameraView::sourceDialog);
}

namespace {

// The format in force for a driver: the one it remembers, else its first offered.
CaptureFormat currentFormat(const CaptureDriver& driver) {
    if (const std::optional<CaptureFormat> remembered = rememberedFormat(driver.stableId)) {
        return *remembered;
    }
    const std::vector<CaptureFormat> offered = supportedFormats(driver);
    // With no formats offered, the fallback is 640 by 480 at 30 frames per second with an empty
    // pixel format.
    CaptureFormat format = offered.empty() ? CaptureFormat{640, 480, {}, 30} : offered.front();
    // The test pattern's own format applies only where nothing is remembered.
    if (driver.isTestPattern()) {
        format = {640, 480, QStringLiteral("smpte"), 30};
    }
    return format;
}

} // namespace

void CameraView::restartCapture() {
    // The device starts again in its remembered format, the live picture as it was.
    if (!isDriverOpen() && !isOpening()) {
        return; // it opens in its new format next time
    }
    // After the restart the camera is opening, so setPreviewing only records the wish, and
    // showOpened starts the live picture.
    const bool wasPreviewing = isPreviewing();
    destroyLiveView();
    createLiveView();
    setPreviewing(wasPreviewing);
}

bool CameraView::formatDialog() {
    const CaptureDriver chosenDriver = *driver();
    const CaptureFormat current = currentFormat(chosenDriver);
    FormatDialog dialog(supportedFormats(chosenDriver), current, this);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    CaptureFormat chosen = dialog.chosen();
    if (chosenDriver.isTestPattern()) {
        chosen.pixelFormat = current.pixelFormat; // the test pattern keeps its pattern there
    }
    rememberFormat(chosenDriver.stableId, chosen);
    restartCapture();
    return true;
}

bool CameraView::sourceDialog() {
    const CaptureDriver chosenDriver = *driver();
    // For a real device, the controls dialog counts as shown however it is closed. For the test
    // pattern, the pattern dialog picks the pixel format, which is then remembered before the
    // capture restarts.
    if (!chosenDriver.isTestPattern()) {
        V4l2Controls controls(chosenDriver.devicePath);
        CameraControlsDialog dialog(controls, chosenDriver.stableId, this);
        dialog.exec();
        return true;
    }
    CaptureFormat format = currentFormat(chosenDriver);
    PatternDialog dialog(format.pixelFormat, this);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    format.pixelFormat = dialog.chosen();
    rememberFormat(chosenDriver.stableId, format);
    restartCapture();
    return true;
}

} // namespace skyloupe
