/*
 * Builds the three source dialogs a capture driver offers: a format list, a test-pattern list and
 * a panel of camera controls. The format and pattern dialogs fill a combo box, preselect the value
 * in use and give the pick through chosen() after an OK/Cancel exec. The camera dialog builds one
 * widget per control that CameraControls lists; each user change goes straight to the device
 * through change(), which also remembers the value for the stable id. Each control also stores a
 * closure that shows its default, so restoreDefaults() can replay them. Only a reference to the
 * CameraControls is kept, so it must outlive the dialog.
 */
#include "gui/driver_dialogs.h"

#include "capture/camera_controls.h"
#include "gui/apply_language.h"
#include "gui/error_box.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace skyloupe {

namespace {

// Adds OK and Cancel and wires them to accept and reject, so exec() returns Accepted or Rejected;
// the buttons are children of the dialog, which deletes them.
QDialogButtonBox* okAndCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(textOrDesigned(QStringLiteral("OK"), QStringLiteral("OK")));
    buttons->button(QDialogButtonBox::Cancel)
        ->setText(textOrDesigned(QStringLiteral("Cancel"), QStringLiteral("Anuluj")));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

FormatDialog::FormatDialog(const std::vector<CaptureFormat>& formats, const std::optional<CaptureFormat>& current,
                           QWidget* parent)
    : QDialog(parent), m_formats(formats), m_list(new QComboBox(this)) {
    setObjectName(QStringLiteral("FormatDialog"));
    setWindowTitle(textOrDesigned(QStringLiteral("VideoFormat"), QStringLiteral("Format obrazu")));
    m_list->setObjectName(QStringLiteral("formats"));
    for (const CaptureFormat& format : m_formats) {
        m_list->addItem(format.text());
    }
    // The format in use is matched on width, height and rate only. The loop does not stop at a
    // match, so when several formats agree, the last of them stays selected; with no current
    // format the combo keeps the first item it was given.
    for (std::size_t i = 0; current && i < m_formats.size(); ++i) {
        const CaptureFormat& format = m_formats[i];
        if (format.width == current->width && format.height == current->height &&
            format.framesPerSecond == current->framesPerSecond) {
            m_list->setCurrentIndex(int(i));
        }
    }
    auto* form = new QFormLayout;
    form->addRow(textOrDesigned(QStringLiteral("FormatLabel"), QStringLiteral("Format:")), m_list);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(okAndCancel(this));
}

CaptureFormat FormatDialog::chosen() const {
    // An empty list leaves the index at -1, which yields a default-constructed CaptureFormat;
    // otherwise the index fits m_formats because the items were added in the same order.
    const int index = m_list->currentIndex();
    return index >= 0 ? m_formats[std::size_t(index)] : CaptureFormat{};
}

PatternDialog::PatternDialog(const QString& current, QWidget* parent) : QDialog(parent), m_list(new QComboBox(this)) {
    setObjectName(QStringLiteral("PatternDialog"));
    setWindowTitle(textOrDesigned(QStringLiteral("VideoSource"), QStringLiteral("Źródło obrazu")));
    m_list->setObjectName(QStringLiteral("patterns"));
    m_list->addItems(testPatterns());
    // indexOf gives -1 for a name not in the list, and max turns that into 0, so an unknown
    // pattern selects the first one.
    m_list->setCurrentIndex(std::max(0, int(testPatterns().indexOf(current))));
    auto* form = new QFormLayout;
    form->addRow(textOrDesigned(QStringLiteral("PatternLabel"), QStringLiteral("Wzór:")), m_list);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(okAndCancel(this));
}

QString PatternDialog::chosen() const {
    // The shown text is the pattern name itself, since the items are the names from
    // testPatterns().
    return m_list->currentText();
}

CameraControlsDialog::CameraControlsDialog(CameraControls& controls, const QString& stableId, QWidget* parent)
    : QDialog(parent), m_controls(controls), m_stableId(stableId) {
    setObjectName(QStringLiteral("CameraControlsDialog"));
    setWindowTitle(textOrDesigned(QStringLiteral("VideoSource"), QStringLiteral("Źródło obrazu")));
    auto* form = new QFormLayout;
    // The list is copied once; each control's id is captured by value in its handlers, so they
    // stay valid after the loop.
    const std::vector<CameraControl> list = controls.list();
    for (const CameraControl& control : list) {
        const quint32 id = control.id;
        switch (control.kind) {
        case CameraControl::Kind::Boolean: {
            auto* box = new QCheckBox(this);
            box->setObjectName(QStringLiteral("control %1").arg(id));
            // Each widget gets its current value before its signal is connected, so building the
            // dialog sends nothing to the camera.
            box->setChecked(control.value != 0);
            connect(box, &QCheckBox::toggled, this, [this, id](bool on) { change(id, on ? 1 : 0); });
            // The closure holds the widget pointer and the default value; the widget is a child of
            // the dialog and lives as long as m_showDefaults.
            m_showDefaults.emplace_back([box, value = control.defaultValue] { box->setChecked(value != 0); });
            form->addRow(control.name, box);
            break;
        }
        case CameraControl::Kind::Menu: {
            auto* choices = new QComboBox(this);
            choices->setObjectName(QStringLiteral("control %1").arg(id));
            for (const auto& [value, text] : control.menu) {
                choices->addItem(text, value);
            }
            // A value missing from the menu makes findData return -1, which leaves no item
            // selected.
            choices->setCurrentIndex(choices->findData(control.value));
            connect(choices, &QComboBox::currentIndexChanged, this,
                    [this, id, choices](int index) { change(id, choices->itemData(index).toInt()); });
            m_showDefaults.emplace_back(
                [choices, value = control.defaultValue] { choices->setCurrentIndex(choices->findData(value)); });
            form->addRow(control.name, choices);
            break;
        }
        case CameraControl::Kind::Integer: {
            auto* row = new QWidget(this);
            auto* slider = new QSlider(Qt::Horizontal, row);
            auto* number = new QSpinBox(row);
            number->setObjectName(QStringLiteral("control %1").arg(id));
            slider->setRange(control.minimum, control.maximum);
            slider->setSingleStep(control.step);
            number->setRange(control.minimum, control.maximum);
            number->setSingleStep(control.step);
            slider->setValue(control.value);
            number->setValue(control.value);
            // Slider and spin box mirror each other, and the round trip ends because setValue with
            // an unchanged value emits nothing. Only the spin box reports to the camera, so a
            // slider move makes one change call, not two.
            connect(slider, &QSlider::valueChanged, number, &QSpinBox::setValue);
            connect(number, &QSpinBox::valueChanged, slider, &QSlider::setValue);
            connect(number, &QSpinBox::valueChanged, this, [this, id](int value) { change(id, value); });
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(slider, 1);
            layout->addWidget(number);
            // Setting the spin box alone is enough for a default, as the slider follows through
            // the link above.
            m_showDefaults.emplace_back([number, value = control.defaultValue] { number->setValue(value); });
            form->addRow(control.name, row);
            break;
        }
        }
    }
    if (list.empty()) {
        form->addRow(new QLabel(QStringLiteral("This camera offers no settings of its own."), this));
    }
    auto* defaults = new QPushButton(QStringLiteral("Defaults"), this);
    defaults->setObjectName(QStringLiteral("defaults"));
    connect(defaults, &QPushButton::clicked, this, &CameraControlsDialog::restoreDefaults);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(defaults, QDialogButtonBox::ResetRole);
    // A Close button has the reject role; mapping it to accept makes closing count as accepted, as
    // every change is already applied and there is nothing to undo.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void CameraControlsDialog::change(quint32 id, int value) {
    // Applies the value to the device first, then remembers it for m_stableId inside runHandler,
    // so an error while remembering appears in the standard error box.
    m_controls.set(id, value);
    runHandler([&] { rememberControl(m_stableId, id, value); });
}

void CameraControlsDialog::restoreDefaults() {
    // The closures run in control order. A widget that already shows its default emits no change,
    // so that control is neither set nor remembered again.
    for (const std::function<void()>& showDefault : m_showDefaults) {
        showDefault(); // each control's change handler applies and remembers it
    }
}

} // namespace skyloupe
