/*
 * Builds and runs the program settings window. The constructor places each control at its designed
 * spot and wires it so that every change writes ProgramOptions at once, the display options also
 * steering Form1's live picture. Each showing takes a snapshot of the settings in effect, widens
 * the layout to fit its texts and loads the controls from ProgramOptions. Save stores every value
 * and applies what differs from the snapshot. The language button closes the window and runs the
 * language window instead.
 */
#include "gui/frm_ustaw_program.h"

#include "core/app_paths.h"
#include "core/settings_effects.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "core/zmienne.h"
#include "gui/Unit1.h"
#include "gui/Videocap.h"
#include "gui/error_box.h"
#include "gui/frm_jezyk.h"
#include "gui/program_windows.h"
#include "gui/window_design.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace skyloupe {

namespace {

// The designed client size: the background's size, the least width fitToTexts allows, and the
// fixed height.
constexpr QSize ProgramWindowClientSize{479, 160};

} // namespace

TFUstawieniaP::TFUstawieniaP(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FUstawieniaP", QStringLiteral("Ustawienia programu"), ProgramWindowClientSize,
                              WindowBorder::FixedDialog, StaysOnTop::Yes});
    ITlo = addPanelBackground(*this, QColor(245, 245, 245), QRect(QPoint(0, 0), ProgramWindowClientSize));

    GImage = designedControl<QGroupBox>(this, "GImage", {6, 8, 185, 103}, QStringLiteral("Wyświetlanie obrazu"));
    CFit = designedControl<QCheckBox>(GImage, "CFit", {12, 22, 168, 18}, QStringLiteral("Przeskaluj obraz"));
    CProp = designedControl<QCheckBox>(GImage, "CProp", {12, 42, 168, 18}, QStringLiteral("Zachowaj proporcje"));
    // Starts disabled; it is enabled only while CFit is checked (see CFitClick and FormShow).
    CProp->setEnabled(false);
    lRefresh = designedControl<QLabel>(GImage, "lRefresh", {14, 72, 64, 16}, QStringLiteral("Odświeżanie"));
    ERate = designedControl<QSpinBox>(GImage, "ERate", {80, 68, 57, 20});
    // Frames per second, capped at 30 by the range.
    ERate->setRange(0, 30);
    ERate->setValue(30);
    // Arrows only: the value cannot be typed.
    ERate->findChild<QLineEdit*>()->setReadOnly(true);
    Label14 = designedControl<QLabel>(GImage, "Label14", {144, 72, 30, 16}, QStringLiteral("fps"));

    GSoftware = designedControl<QGroupBox>(this, "GSoftware", {196, 8, 275, 103}, QStringLiteral("Program"));
    CAutoRun = designedControl<QCheckBox>(GSoftware, "CAutoRun", {12, 22, 258, 18},
                                          QStringLiteral("Uruchamiaj przy starcie systemu"));
    CAutoRunFTP = designedControl<QCheckBox>(GSoftware, "CAutoRunFTP", {12, 40, 258, 18},
                                             QStringLiteral("Uruchom przesyłanie obrazu przy starcie programu"));
    COnTop = designedControl<QCheckBox>(GSoftware, "COnTop", {12, 60, 258, 18}, QStringLiteral("Zawsze na wierzchu"));
    CKeepTrying = designedControl<QCheckBox>(GSoftware, "CKeepTrying", {12, 80, 258, 18},
                                             QStringLiteral("Nie przerywaj przy błędzie kamery"));

    bLanguage = designedControl<QPushButton>(this, "bLanguage", {9, 123, 75, 25}, QStringLiteral("Zmień język"));
    bCancel = designedControl<QPushButton>(this, "bCancel", {313, 123, 75, 25}, QStringLiteral("Anuluj"));
    bSave = designedControl<QPushButton>(this, "bSave", {395, 123, 75, 25}, QStringLiteral("Zapisz"));
    for (QPushButton* button : {bLanguage, bCancel, bSave}) {
        // With auto-default off, no button becomes the default when it takes focus, so Enter does
        // not press one.
        button->setAutoDefault(false);
    }

    // The holders are the settings in force: every change counts at once, saved or not.
    connect(CFit, &QCheckBox::toggled, this, [this] { runHandler([this] { CFitClick(); }); });
    connect(CProp, &QCheckBox::toggled, this, [this] { runHandler([this] { CPropClick(); }); });
    connect(ERate, &QSpinBox::valueChanged, this, [this] { runHandler([this] { ERateChange(); }); });
    connect(CAutoRun, &QCheckBox::toggled, this, [](bool on) { ProgramOptions.startAtLogOn = on; });
    connect(CAutoRunFTP, &QCheckBox::toggled, this, [](bool on) { ProgramOptions.uploadAtStart = on; });
    connect(COnTop, &QCheckBox::toggled, this, [](bool on) { ProgramOptions.alwaysOnTop = on; });
    connect(CKeepTrying, &QCheckBox::toggled, this, [](bool on) { ProgramOptions.keepTrying = on; });
    connect(bSave, &QPushButton::clicked, this, [this] { runHandler([this] { bSaveClick(); }); });
    connect(bCancel, &QPushButton::clicked, this, [this] { runHandler([this] { bCancelClick(); }); });
    connect(bLanguage, &QPushButton::clicked, this, [this] { runHandler([this] { bLanguageClick(); }); });

    setKeyboardOrder({CFit, CProp, ERate, CAutoRun, CAutoRunFTP, COnTop, CKeepTrying, bLanguage, bCancel, bSave});
}

void TFUstawieniaP::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs on every showing, not only the first, so the controls always reflect ProgramOptions as
    // it is then.
    FormShow();
}

void TFUstawieniaP::fitToTexts() {
    // The designed places fit the designed texts in the designed font; where a text of this font or
    // language is longer, its control, its group and the window grow to the right.
    lRefresh->resize(lRefresh->sizeHint().width(), lRefresh->height());
    // geometry().right() is x + width − 1. With a 50-pixel label hint the label ends at 63, and 69
    // stays below 80, so ERate keeps its place; with a 70-pixel hint it ends at 83 and ERate moves
    // to 89.
    ERate->move(std::max(80, lRefresh->geometry().right() + 6), ERate->y());
    Label14->move(ERate->geometry().right() + 7, Label14->y());
    Label14->resize(Label14->sizeHint().width(), Label14->height());
    const int imageWidth = std::max(
        {185, Label14->geometry().right() + 10, CFit->sizeHint().width() + 22, CProp->sizeHint().width() + 22});
    GImage->resize(imageWidth, GImage->height());
    for (QCheckBox* box : {CFit, CProp}) {
        box->resize(imageWidth - 17, box->height());
    }
    GSoftware->move(GImage->geometry().right() + 6, GSoftware->y());
    const int softwareWidth = std::max({275, CAutoRun->sizeHint().width() + 22, CAutoRunFTP->sizeHint().width() + 22,
                                        COnTop->sizeHint().width() + 22, CKeepTrying->sizeHint().width() + 22});
    GSoftware->resize(softwareWidth, GSoftware->height());
    for (QCheckBox* box : {CAutoRun, CAutoRunFTP, COnTop, CKeepTrying}) {
        box->resize(softwareWidth - 17, box->height());
    }
    // With the designed texts nothing moves: GSoftware lands at 190 + 6 = 196, the width is 470 +
    // 9 = 479, Save sits at 479 − 9 − 75 = 395 and Cancel at 395 − 7 − 75 = 313, the designed
    // places. bLanguage stays at the left.
    const int clientWidth = std::max(ProgramWindowClientSize.width(), GSoftware->geometry().right() + 9);
    for (QPushButton* button : {bLanguage, bCancel, bSave}) {
        button->resize(std::max(75, button->sizeHint().width()), button->height());
    }
    bSave->move(clientWidth - 9 - bSave->width(), bSave->y());
    bCancel->move(bSave->x() - 7 - bCancel->width(), bCancel->y());
    // Only the width follows the texts; the height stays fixed. The background and the centring
    // come after, because both need the final size.
    setFixedSize(clientWidth, ProgramWindowClientSize.height());
    ITlo->resize(size());
    centreOnScreen(*this);
}

void TFUstawieniaP::FormShow() {
    // Taken before the controls are set, so Save compares against what was in force when the
    // window opened, whatever changes in between.
    m_inEffectWhenShown = settingsInEffect();
    fitToTexts();
    // Start-up loads the stored values into the holders; the controls show them.
    CFit->setChecked(ProgramOptions.scaleToWindow);
    CProp->setChecked(ProgramOptions.keepProportions);
    // Set here as well, because setChecked emits nothing when CFit already shows the value.
    CProp->setEnabled(CFit->isChecked());
    ERate->setValue(ProgramOptions.frameRate);
    CAutoRun->setChecked(ProgramOptions.startAtLogOn);
    CAutoRunFTP->setChecked(ProgramOptions.uploadAtStart);
    COnTop->setChecked(ProgramOptions.alwaysOnTop);
    CKeepTrying->setChecked(ProgramOptions.keepTrying);
}

void TFUstawieniaP::CFitClick() {
    ProgramOptions.scaleToWindow = CFit->isChecked();
    CProp->setEnabled(CFit->isChecked());
    // With no Form1 only the option changes.
    if (Form1) {
        Form1->VideoCap1->setPreviewScaleToWindow(CFit->isChecked());
    }
}

void TFUstawieniaP::CPropClick() {
    ProgramOptions.keepProportions = CProp->isChecked();
    if (Form1) {
        Form1->VideoCap1->setPreviewScaleProportional(CProp->isChecked());
    }
}

void TFUstawieniaP::ERateChange() {
    ProgramOptions.frameRate = ERate->value();
    // 0 is kept but not applied: the picture goes on at its last rate.
    if (Form1 && ERate->value() >= 1) {
        // The range caps the value at 30, so the cast to quint16 cannot overflow.
        Form1->VideoCap1->setPreviewRate(static_cast<quint16>(ERate->value()));
    }
}

void TFUstawieniaP::bSaveClick() {
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    // Every value is written, changed or not. applySettingsChange then works from the snapshot
    // taken at showing; its callback puts the main window on or off top when Form1 exists.
    saveStoredSettings(store, ProgramWindowSaveOrder);
    applySettingsChange(
        m_inEffectWhenShown, QCoreApplication::applicationFilePath(),
        [](bool onTop) {
            if (Form1) {
                Form1->setAlwaysOnTop(onTop);
            }
        },
        AutostartEntry::Rewritten);
    // Reached only if saving and applying succeed; an exception skips it, leaving the window open
    // with the error box from runHandler.
    accept();
}

void TFUstawieniaP::bCancelClick() {
    reject();
}

void TFUstawieniaP::bLanguageClick() {
    // This window closes first: staying on top, it would cover the language window.
    reject();
    // exec blocks until the language window closes, and the stored language is read only
    // afterwards, so a choice made there is picked up.
    FLanguage->exec();
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    // Closing the language window without a choice applies the language in use again.
    Form1->ApplyLanguage(languageFilePath(store.readString(LanguageValueName)));
}

} // namespace skyloupe
