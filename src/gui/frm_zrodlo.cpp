/*
 * Fills a combo box with the program's capture drivers and lets the user pick one for a capture
 * control. Each item carries its driver's stable id as data, so a line is found again by device
 * rather than by position. Showing the window lists the drivers and selects the capture control's
 * current driver. While the window is visible, a change of the device list rebuilds the list and
 * keeps the line that was chosen. Select passes the chosen index to the capture control and stores
 * the choice; setCapture must be called before Select is clicked.
 */
#include "gui/frm_zrodlo.h"

#include "capture/device_list.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "gui/Videocap.h"
#include "gui/error_box.h"
#include "gui/window_design.h"

#include <QComboBox>
#include <QPushButton>

namespace skyloupe {

TFSource::TFSource(QWidget* parent)
    : QDialog(parent), CSelect(new QComboBox(this)), bSelect(new QPushButton(QStringLiteral("Wybierz"), this)),
      bCancel(new QPushButton(QStringLiteral("Anuluj"), this)) {
    applyWindowDesign(
        *this, {"FSource", QStringLiteral("Wybierz źródło obrazu"), {305, 87}, WindowBorder::Tool, StaysOnTop::Yes});
    CSelect->setObjectName(QStringLiteral("CSelect"));
    CSelect->setGeometry(24, 16, 265, 21);
    bSelect->setObjectName(QStringLiteral("bSelect"));
    bSelect->setGeometry(24, 48, 75, 25);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bCancel->setGeometry(104, 48, 75, 25);
    // The window closes as accepted once the handler has run.
    connect(bSelect, &QPushButton::clicked, this, [this] {
        runHandler([this] { bSelectClick(); });
        accept();
    });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Hidden windows ignore device changes; the next showEvent lists afresh.
    connect(&CaptureDeviceList::program(), &CaptureDeviceList::changed, this, [this] {
        if (isVisible()) {
            listDrivers(CSelect->currentData().toString());
        }
    });
}

void TFSource::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without a capture control no line is chosen.
    listDrivers(m_capture ? m_capture->driverId() : QString());
}

void TFSource::listDrivers(const QString& stableId) {
    CSelect->clear();
    for (const CaptureDriver& driver : CaptureDeviceList::program().drivers()) {
        CSelect->addItem(driver.listLine(), driver.stableId);
    }
    // findData gives -1 when the id is no longer listed, which also leaves no line chosen.
    CSelect->setCurrentIndex(stableId.isEmpty() ? -1 : CSelect->findData(stableId));
}

void TFSource::bSelectClick() {
    const int index = CSelect->currentIndex();
    // The index counts lines in the device list's order, which the combo box keeps.
    m_capture->setDriverIndex(index);
    SettingsStore store;
    // Both the index and the driver's id are stored.
    storeDriverChoice(store, index, m_capture->driverId());
}

} // namespace skyloupe
