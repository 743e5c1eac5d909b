#include "gui/preview_window.h"

#include "gui/window_design.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QScreen>

#include <stdexcept>

namespace skyloupe {

namespace {

constexpr QSize DesignedClientSize{469, 356};
// Room kept for the window's frame until the window manager has framed the window once.
constexpr QSize FrameAllowance{16, 48};

// The client size that shows a picture of `picture` size whole on `screen`, the window's frame
// included: the picture's own size, or smaller in its proportions when that does not fit.
QSize clientSizeOnScreen(QSize picture, const QScreen* screen, QSize frame) {
    if (!screen) {
        return picture;
    }
    const QSize room = screen->availableGeometry().size() - frame;
    if (picture.width() <= room.width() && picture.height() <= room.height()) {
        return picture;
    }
    return picture.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

} // namespace

PreviewWindow::PreviewWindow(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(
        *this, {"FPodglad", QStringLiteral("Podgląd obrazu"), DesignedClientSize, WindowBorder::Tool, StaysOnTop::Yes});
    pictureLabel = designedControl<QLabel>(this, "Obraz", {{0, 0}, DesignedClientSize});
    pictureLabel->setScaledContents(true);
}

void PreviewWindow::showPicture(const QString& path) {
    QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        throw std::runtime_error(
            QStringLiteral("Cannot read the picture %1: %2").arg(path, reader.errorString()).toStdString());
    }
    showPicture(picture);
}

void PreviewWindow::showPicture(const QImage& picture) {
    pictureLabel->setPixmap(QPixmap::fromImage(picture));
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QSize frame = isVisible() ? frameGeometry().size() - size() : FrameAllowance;
    setFixedSize(clientSizeOnScreen(picture.size(), screen, frame));
    pictureLabel->setGeometry(rect());
    if (!isVisible()) {
        centreOnScreen(*this);
        show();
    }
    raise();
}

} // namespace skyloupe
