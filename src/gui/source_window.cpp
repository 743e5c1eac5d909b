#include "gui/source_window.h"

#include "capture/device_list.h"
#include "capture/network_cameras.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "gui/apply_language.h"
#include "gui/camera_view.h"
#include "gui/error_box.h"
#include "gui/network_camera_window.h"
#include "gui/window_design.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <algorithm>

namespace skyloupe {

int firstChoiceDriverIndex(const CaptureDeviceList& list) {
    const std::vector<CaptureDriver>& drivers = list.drivers();
    const auto camera =
        std::ranges::find_if(drivers, [](const CaptureDriver& driver) { return driver.device != nullptr; });
    return camera != drivers.end() ? static_cast<int>(camera - drivers.begin()) : 0;
}

SourceWindow::SourceWindow(QWidget* parent)
    : QDialog(parent), cameraChoice(new QComboBox(this)),
      chooseButton(new QPushButton(QStringLiteral("Wybierz"), this)),
      cancelButton(new QPushButton(QStringLiteral("Anuluj"), this)),
      addNetworkCameraButton(new QPushButton(QStringLiteral("Dodaj kamerę sieciową…"), this)),
      removeButton(new QPushButton(QStringLiteral("Usuń"), this)) {
    // (A row below the designed window's buttons for the network cameras.)
    applyWindowDesign(
        *this, {"FSource", QStringLiteral("Wybierz źródło obrazu"), {305, 119}, WindowBorder::Tool, StaysOnTop::Yes});
    cameraChoice->setObjectName(QStringLiteral("CSelect"));
    cameraChoice->setGeometry(24, 16, 265, 21);
    chooseButton->setObjectName(QStringLiteral("bSelect"));
    chooseButton->setGeometry(24, 48, 75, 25);
    cancelButton->setObjectName(QStringLiteral("bCancel"));
    cancelButton->setGeometry(104, 48, 75, 25);
    connect(chooseButton, &QPushButton::clicked, this, [this] {
        runHandler([this] { chooseCamera(); });
        accept();
    });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    addNetworkCameraButton->setObjectName(QStringLiteral("bAddNetwork"));
    addNetworkCameraButton->setGeometry(24, 80, 180, 25);
    removeButton->setObjectName(QStringLiteral("bRemove"));
    removeButton->setGeometry(209, 80, 80, 25);
    connect(addNetworkCameraButton, &QPushButton::clicked, this,
            [this] { runHandler([this] { openNetworkCameraWindow(); }); });
    connect(removeButton, &QPushButton::clicked, this, [this] { runHandler([this] { removeChosenCamera(); }); });
    connect(cameraChoice, &QComboBox::currentIndexChanged, this, &SourceWindow::showRemovable);
    connect(&CaptureDeviceList::program(), &CaptureDeviceList::changed, this, [this] {
        if (isVisible()) {
            listDrivers(cameraChoice->currentData().toString());
        }
    });
}

void SourceWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    listDrivers(m_capture ? m_capture->driverId() : QString());
}

void SourceWindow::listDrivers(const QString& stableId) {
    cameraChoice->clear();
    for (const CaptureDriver& driver : CaptureDeviceList::program().drivers()) {
        cameraChoice->addItem(driver.listLine(), driver.stableId);
    }
    const int line = stableId.isEmpty() ? -1 : cameraChoice->findData(stableId);
    cameraChoice->setCurrentIndex(line >= 0 ? line : firstChoiceDriverIndex(CaptureDeviceList::program()));
    // The open list shows whole lines, a network camera's address too, however narrow the box is.
    cameraChoice->view()->setMinimumWidth(cameraChoice->view()->sizeHintForColumn(0) + 24);
    showRemovable();
}

void SourceWindow::showRemovable() {
    const std::optional<CaptureDriver> driver = CaptureDeviceList::program().driverAt(cameraChoice->currentIndex());
    removeButton->setEnabled(driver && driver->isNetworkCamera());
}

bool SourceWindow::ask(const QString& question) {
    return m_answer ? m_answer(question) : QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
}

void SourceWindow::openNetworkCameraWindow() {
    NetworkCameraWindow window(this);
    if (m_answer) {
        window.setQuestionAnswer(m_answer);
    }
    if (window.exec() == QDialog::Accepted) {
        listDrivers(window.addedId());
    }
}

void SourceWindow::removeChosenCamera() {
    const std::optional<CaptureDriver> driver = CaptureDeviceList::program().driverAt(cameraChoice->currentIndex());
    if (!driver || !driver->isNetworkCamera() ||
        !ask(textOrDesigned(QStringLiteral("RemoveNetworkCamera"), QStringLiteral("Usunąć kamerę sieciową?")) +
             QStringLiteral("\n\n") + driver->listLine())) {
        return;
    }
    // The keyring, which forgets its password, may take seconds to answer: the camera goes on a
    // thread of its own, the window's buttons off meanwhile.
    setEnabled(false);
    auto removed = std::make_shared<Result<>>();
    QThread* removing = QThread::create([name = driver->name, removed] { *removed = removeNetworkCamera(name); });
    connect(removing, &QThread::finished, removing, &QObject::deleteLater);
    connect(removing, &QThread::finished, this, [this, removed] {
        setEnabled(true);
        if (!*removed) {
            showErrorBox(removed->reason());
        }
        CaptureDeviceList::program().loadNetworkCameras();
        emit cameraRemoved();
    });
    removing->start();
}

void SourceWindow::chooseCamera() {
    const int index = cameraChoice->currentIndex();
    m_capture->setDriverIndex(index);
    SettingsStore store;
    storeDriverChoice(store, index, m_capture->driverId());
}

} // namespace skyloupe
