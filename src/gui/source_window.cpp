#include "gui/source_window.h"

#include "capture/device_list.h"
#include "capture/network_cameras.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "gui/camera_view.h"
#include "gui/apply_language.h"
#include "gui/error_box.h"
#include "gui/network_camera_window.h"
#include "gui/window_design.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace skyloupe {

int firstChoiceDriverIndex(const CaptureDeviceList& list) {
    const std::vector<CaptureDriver>& drivers = list.drivers();
    const auto camera =
        std::ranges::find_if(drivers, [](const CaptureDriver& driver) { return driver.device != nullptr; });
    return camera != drivers.end() ? static_cast<int>(camera - drivers.begin()) : 0;
}

SourceWindow::SourceWindow(QWidget* parent)
    : QDialog(parent), CSelect(new QComboBox(this)), bSelect(new QPushButton(QStringLiteral("Wybierz"), this)),
      bCancel(new QPushButton(QStringLiteral("Anuluj"), this)),
      bAddNetwork(new QPushButton(QStringLiteral("Dodaj kamerę sieciową…"), this)),
      bRemove(new QPushButton(QStringLiteral("Usuń"), this)) {
    // (A row below the designed window's buttons for the network cameras.)
    applyWindowDesign(
        *this, {"FSource", QStringLiteral("Wybierz źródło obrazu"), {305, 119}, WindowBorder::Tool, StaysOnTop::Yes});
    CSelect->setObjectName(QStringLiteral("CSelect"));
    CSelect->setGeometry(24, 16, 265, 21);
    bSelect->setObjectName(QStringLiteral("bSelect"));
    bSelect->setGeometry(24, 48, 75, 25);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bCancel->setGeometry(104, 48, 75, 25);
    connect(bSelect, &QPushButton::clicked, this, [this] {
        runHandler([this] { bSelectClick(); });
        accept();
    });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    bAddNetwork->setObjectName(QStringLiteral("bAddNetwork"));
    bAddNetwork->setGeometry(24, 80, 180, 25);
    bRemove->setObjectName(QStringLiteral("bRemove"));
    bRemove->setGeometry(209, 80, 80, 25);
    connect(bAddNetwork, &QPushButton::clicked, this, [this] { runHandler([this] { bAddNetworkClick(); }); });
    connect(bRemove, &QPushButton::clicked, this, [this] { runHandler([this] { bRemoveClick(); }); });
    connect(CSelect, &QComboBox::currentIndexChanged, this, &SourceWindow::showRemovable);
    connect(&CaptureDeviceList::program(), &CaptureDeviceList::changed, this, [this] {
        if (isVisible()) {
            listDrivers(CSelect->currentData().toString());
        }
    });
}

void SourceWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    listDrivers(m_capture ? m_capture->driverId() : QString());
}

void SourceWindow::listDrivers(const QString& stableId) {
    CSelect->clear();
    for (const CaptureDriver& driver : CaptureDeviceList::program().drivers()) {
        CSelect->addItem(driver.listLine(), driver.stableId);
    }
    const int line = stableId.isEmpty() ? -1 : CSelect->findData(stableId);
    CSelect->setCurrentIndex(line >= 0 ? line : firstChoiceDriverIndex(CaptureDeviceList::program()));
    // The open list shows whole lines, a network camera's address too, however narrow the box is.
    CSelect->view()->setMinimumWidth(CSelect->view()->sizeHintForColumn(0) + 24);
    showRemovable();
}

void SourceWindow::showRemovable() {
    const std::optional<CaptureDriver> driver = CaptureDeviceList::program().driverAt(CSelect->currentIndex());
    bRemove->setEnabled(driver && driver->isNetworkCamera());
}

bool SourceWindow::ask(const QString& question) {
    return m_answer ? m_answer(question) : QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
}

void SourceWindow::bAddNetworkClick() {
    NetworkCameraWindow window(this);
    if (m_answer) {
        window.setQuestionAnswer(m_answer);
    }
    if (window.exec() == QDialog::Accepted) {
        listDrivers(window.addedId());
    }
}

void SourceWindow::bRemoveClick() {
    const std::optional<CaptureDriver> driver = CaptureDeviceList::program().driverAt(CSelect->currentIndex());
    if (!driver || !driver->isNetworkCamera() ||
        !ask(textOrDesigned(QStringLiteral("RemoveNetworkCamera"), QStringLiteral("Usunąć kamerę sieciową?")) +
             QStringLiteral("\n\n") + driver->listLine())) {
        return;
    }
    if (const Result<> removed = removeNetworkCamera(driver->name); !removed) {
        showErrorBox(removed.reason());
    }
    CaptureDeviceList::program().loadNetworkCameras();
}

void SourceWindow::bSelectClick() {
    const int index = CSelect->currentIndex();
    m_capture->setDriverIndex(index);
    SettingsStore store;
    storeDriverChoice(store, index, m_capture->driverId());
}

} // namespace skyloupe
