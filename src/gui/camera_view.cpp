#include "gui/camera_view.h"

#include "capture/camera_controls.h"
#include "capture/device_settings.h"
#include "gui/apply_language.h"
#include "gui/driver_dialogs.h"
#include "imaging/bmp_codec.h"
#include "station/camera_keeping.h"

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
    const int bandHeight = metrics.height() + 8;
    const QRect band(0, std::max(0, height() - bandHeight), width(), std::min(height(), bandHeight));
    painter.fillRect(band, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(band.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(m_staleCaption, Qt::ElideRight, std::max(0, band.width() - 12)));
}

CameraView::CameraView(QWidget* parent) : QWidget(parent), m_view(new LiveView(this)) {
    setObjectName(QStringLiteral("VideoCap1"));
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    resize(100, 100);
    m_view->hide();
    m_previewTimer.setInterval(previewIntervalMs(m_previewRate));
    connect(&m_previewTimer, &QTimer::timeout, this, &CameraView::showNewestFrame);
    connect(&CaptureDeviceList::program(), &CaptureDeviceList::changed, this, &CameraView::followDeviceList);
}

CameraView::~CameraView() {
    destroyLiveView();
}

QString CameraView::driverId() const {
    return m_driver ? m_driver->stableId : QString();
}

void CameraView::setDriverIndex(int index) {
    if (index == m_driverIndex) {
        return;
    }
    destroyLiveView();
    m_driver = CaptureDeviceList::program().driverAt(index);
    m_driverIndex = m_driver ? index : -1;
    m_driverName = m_driver ? m_driver->name : QString();
}

void CameraView::setDriverName(const QString& name) {
    if (name == m_driverName) {
        return;
    }
    const std::vector<CaptureDriver>& drivers = CaptureDeviceList::program().drivers();
    const auto named =
        std::find_if(drivers.begin(), drivers.end(), [&](const CaptureDriver& driver) { return driver.name == name; });
    setDriverIndex(named == drivers.end() ? -1 : int(named - drivers.begin()));
}

void CameraView::setDriverOpen(bool open) {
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
    if (m_session || m_isOpening) {
        return;
    }
    if (!m_driver) {
        throw NoDriverError();
    }
    m_isOpening = true;
    const quint64 opening = ++m_opening;
    m_openingOutcome = m_opener.open(*m_driver, [this, opening](CameraOpener::Opened outcome) {
        if (opening != m_opening) {
            return; // closed, or another driver chosen, meanwhile
        }
        m_isOpening = false;
        m_openingOutcome = {};
        m_view->setOpening({});
        if (!outcome) {
            m_previewWanted = false;
            m_view->setVisible(m_view->isStale() && m_view->hasPicture());
            emit openingFailed(QString::fromUtf8(NotConnectedError().what()), outcome.reason());
            return;
        }
        attach(std::move(outcome).value());
        emit opened();
    });
    m_view->clear();
    m_view->setOpening(textOrDesigned(QStringLiteral("OpeningCamera"), QStringLiteral("Otwieranie kamery…")));
    m_view->show();
    sizeLiveView();
}

void CameraView::attach(std::shared_ptr<CaptureSession> session) {
    m_session = std::move(session);
    const std::optional<CaptureFormat> format = rememberedFormat(m_driver->stableId);
    connect(m_session.get(), &CaptureSession::failed, this, &CameraView::deviceFailed);
    // A network camera whose stream stopped is opened again by its session, which says so.
    connect(m_session.get(), &CaptureSession::interrupted, this,
            [this](const QString& message) { emit deviceLost(cameraReopeningLine(m_driverName, message)); });
    connect(m_session.get(), &CaptureSession::resumed, this,
            [this] { emit deviceResumed(cameraBackLine(m_driverName)); });
    m_pictureSize = format ? QSize(format->width, format->height) : QSize();
    m_previewing = false;
    m_previewTimer.setInterval(previewIntervalMs(m_previewRate));
    m_view->clear();
    m_view->show();
    sizeLiveView();
    if (std::exchange(m_previewWanted, false)) {
        setPreviewing(true);
    }
}

void CameraView::destroyLiveView() {
    if (m_isOpening) {
        // The opening goes on to its end, and its outcome is dropped.
        ++m_opening;
        m_isOpening = false;
        m_previewWanted = false;
        m_openingOutcome = {};
        m_view->setOpening({});
        m_view->setVisible(m_view->isStale() && m_view->hasPicture());
    }
    if (!m_session) {
        return;
    }
    m_previewTimer.stop();
    m_previewing = false;
    // A cycle's grab may keep the session a moment longer; whatever it reports then is not ours.
    disconnect(m_session.get(), nullptr, this, nullptr);
    m_session.reset();
    m_view->clear();
    // A stale picture stays in sight while the camera is closed.
    m_view->setVisible(m_view->isStale() && m_view->hasPicture());
}

void CameraView::setPictureStale(const QString& caption) {
    m_view->setStale(caption);
    if (m_view->hasPicture()) {
        m_view->show();
    }
}

void CameraView::setPictureLive() {
    m_view->setLive();
    m_view->setVisible(m_session != nullptr);
}

void CameraView::deviceFailed(const QString& message) {
    // A device that fails or goes leaves the driver closed; opening it again may work later.
    destroyLiveView();
    emit deviceLost(cameraStoppedLine(m_driverName, message));
}

void CameraView::followDeviceList() {
    if (!m_driver) {
        return;
    }
    const CaptureDeviceList& list = CaptureDeviceList::program();
    if (const int index = list.indexOf(m_driver->stableId); index >= 0) {
        m_driverIndex = index;
        m_driver = list.driverAt(index);
        return;
    }
    // The chosen device has gone: an index with no driver behind it is no driver.
    if (isDriverOpen()) {
        deviceFailed(QStringLiteral("the device was unplugged"));
    }
    m_driver.reset();
    m_driverIndex = -1;
    m_driverName.clear();
}

void CameraView::setPreviewing(bool on) {
    if (on == isPreviewing()) {
        return;
    }
    if (on) {
        createLiveView();
    }
    if (!m_session) {
        m_previewWanted = on && m_isOpening;
        return;
    }
    m_previewing = on;
    m_session->setPreviewActive(on, m_previewRate);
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
    throw NoOverlayError();
}

void CameraView::setScalesToWindow(bool scale) {
    if (scale == m_scaleToWindow) {
        return;
    }
    m_scaleToWindow = scale;
    if (m_session) {
        sizeLiveView();
    }
    update();
}

void CameraView::setKeepsProportions(bool keep) {
    if (keep == m_keepProportions) {
        return;
    }
    m_keepProportions = keep;
    if (m_session) {
        sizeLiveView();
    }
    update();
}

void CameraView::setPreviewRate(quint16 framesPerSecond) {
    if (framesPerSecond == m_previewRate) {
        return;
    }
    m_previewRate = clampedPreviewRate(framesPerSecond);
    if (m_session) {
        m_previewTimer.setInterval(previewIntervalMs(m_previewRate));
    }
}

void CameraView::setMicrosecondsPerFrame(quint32 microseconds) {
    m_microSecPerFrame = std::max<quint32>(microseconds, 33333);
}

quint16 CameraView::frameRate() const {
    return m_microSecPerFrame ? quint16(roundHalfEven(1000000.0 / m_microSecPerFrame)) : 0;
}

void CameraView::setFrameRate(quint16 framesPerSecond) {
    if (framesPerSecond != 0) {
        m_microSecPerFrame = quint32(roundHalfEven(1000000.0 / framesPerSecond));
    }
}

void CameraView::setCaptureIndexSize(quint32 size) {
    m_capIndexSize = size == 0 ? 0 : std::clamp<quint32>(size, 1800, 324000);
}

void CameraView::sizeLiveView() {
    // While the camera opens, the view says so across the whole control.
    const QSize area = m_isOpening && !m_session
                           ? size()
                           : captureWindowSize(size(), m_pictureSize, m_scaleToWindow, m_keepProportions);
    m_view->setGeometry(QRect(QPoint(0, 0), area));
    m_view->update();
}

void CameraView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if ((m_session && m_scaleToWindow) || m_isOpening) {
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
    if (!m_session) {
        return;
    }
    QImage frame = m_session->latestFrame();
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
    if (!m_session) {
        return false;
    }
    Result<Bitmap> grabbed = m_session->grabFrame();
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

Result<std::function<Result<Bitmap>()>> CameraView::frameGrab() const {
    if (m_isOpening) {
        return std::function<Result<Bitmap>()>([opening = m_openingOutcome, name = m_driverName]() -> Result<Bitmap> {
            const CameraOpener::Opened& opened = opening.get(); // within the opening's own time limits
            if (!opened) {
                return Failure{opened.reason()};
            }
            return frameGrabFrom(*opened, name)();
        });
    }
    if (!m_session) {
        return Failure{QStringLiteral("the capture driver is not open")};
    }
    return frameGrabFrom(m_session, m_driverName);
}

bool CameraView::grabFrameAndStop() {
    const bool grabbed = grabFrame();
    if (grabbed) {
        setPreviewing(false);
    }
    return grabbed;
}

bool CameraView::saveFrameToFile() {
    if (!m_session || !m_grabbed) {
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
    if (!m_session || !m_grabbed) {
        return false;
    }
    const QImage frame(m_grabbed->bits(), m_grabbed->width(), m_grabbed->height(),
                       static_cast<qsizetype>(m_grabbed->stride()), QImage::Format_BGR888);
    QGuiApplication::clipboard()->setImage(frame.copy());
    return true;
}

bool CameraView::runDriverDialog(bool (CameraView::*dialog)()) {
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
    CaptureFormat format = offered.empty() ? CaptureFormat{640, 480, {}, 30} : offered.front();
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
    const bool wasPreviewing = isPreviewing();
    destroyLiveView();
    createLiveView();
    setPreviewing(wasPreviewing);
}

bool CameraView::formatDialog() {
    const CaptureFormat current = currentFormat(*m_driver);
    FormatDialog dialog(supportedFormats(*m_driver), current, this);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    CaptureFormat chosen = dialog.chosen();
    if (m_driver->isTestPattern()) {
        chosen.pixelFormat = current.pixelFormat; // the test pattern keeps its pattern there
    }
    rememberFormat(m_driver->stableId, chosen);
    restartCapture();
    return true;
}

bool CameraView::sourceDialog() {
    if (!m_driver->isTestPattern()) {
        V4l2Controls controls(m_driver->devicePath);
        CameraControlsDialog dialog(controls, m_driver->stableId, this);
        dialog.exec();
        return true;
    }
    CaptureFormat format = currentFormat(*m_driver);
    PatternDialog dialog(format.pixelFormat, this);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    format.pixelFormat = dialog.chosen();
    rememberFormat(m_driver->stableId, format);
    restartCapture();
    return true;
}

} // namespace skyloupe
