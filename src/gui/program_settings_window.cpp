#include "gui/program_settings_window.h"

#include "core/app_paths.h"
#include "core/program_state.h"
#include "core/settings_effects.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "cycle/active_schedule.h"
#include "gui/main_window.h"
#include "gui/camera_view.h"
#include "gui/error_box.h"
#include "gui/language_window.h"
#include "gui/program_windows.h"
#include "gui/window_design.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>

#include <algorithm>
#include <cmath>

namespace skyloupe {

namespace {

constexpr QSize ProgramWindowClientSize{479, 160};
constexpr int RowGap = 6;

QTimeEdit* timeEdit(QWidget* parent, const char* name) {
    auto* edit = designedControl<QTimeEdit>(parent, name, {0, 0, 64, 20});
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    return edit;
}

QDoubleSpinBox* degreesEdit(QWidget* parent, const char* name, double limit) {
    auto* edit = designedControl<QDoubleSpinBox>(parent, name, {0, 0, 96, 20});
    edit->setDecimals(6); // as many as the setting keeps, so that showing a place never rounds it
    edit->setRange(-limit, limit);
    edit->setSingleStep(0.1);
    return edit;
}

QTime timeOf(qint32 minutes) {
    return QTime(minutes / 60, minutes % 60);
}

qint32 minutesOf(const QTime& time) {
    return time.hour() * 60 + time.minute();
}

// Places `widgets` side by side at `y`, from `x`, each at the width its text needs (at least its
// designed width); answers the right edge.
int placeRow(int x, int y, std::initializer_list<QWidget*> widgets) {
    for (QWidget* widget : widgets) {
        widget->setGeometry(x, y, std::max(widget->width(), widget->sizeHint().width()), 20);
        x = widget->geometry().right() + 1 + RowGap;
    }
    return x - RowGap;
}

} // namespace

ProgramSettingsWindow::ProgramSettingsWindow(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FUstawieniaP", QStringLiteral("Ustawienia programu"), ProgramWindowClientSize,
                              WindowBorder::FixedDialog, StaysOnTop::Yes});
    ITlo = addPanelBackground(*this, QColor(245, 245, 245), QRect(QPoint(0, 0), ProgramWindowClientSize));

    GImage = designedControl<QGroupBox>(this, "GImage", {6, 8, 185, 121}, QStringLiteral("Wyświetlanie obrazu"));
    CFit = designedControl<QCheckBox>(GImage, "CFit", {12, 22, 168, 18}, QStringLiteral("Przeskaluj obraz"));
    CProp = designedControl<QCheckBox>(GImage, "CProp", {12, 42, 168, 18}, QStringLiteral("Zachowaj proporcje"));
    CProp->setEnabled(false);
    lRefresh = designedControl<QLabel>(GImage, "lRefresh", {14, 72, 64, 16}, QStringLiteral("Odświeżanie"));
    ERate = designedControl<QSpinBox>(GImage, "ERate", {80, 68, 57, 20});
    ERate->setRange(0, 30);
    ERate->setValue(30);
    // Arrows only: the value cannot be typed.
    ERate->findChild<QLineEdit*>()->setReadOnly(true);
    Label14 = designedControl<QLabel>(GImage, "Label14", {144, 72, 30, 16}, QStringLiteral("fps"));

    GSoftware = designedControl<QGroupBox>(this, "GSoftware", {196, 8, 275, 121}, QStringLiteral("Program"));
    CAutoRun = designedControl<QCheckBox>(GSoftware, "CAutoRun", {12, 22, 258, 18},
                                          QStringLiteral("Uruchamiaj przy starcie systemu"));
    CAutoRunFTP = designedControl<QCheckBox>(GSoftware, "CAutoRunFTP", {12, 40, 258, 18},
                                             QStringLiteral("Uruchom przesyłanie obrazu przy starcie programu"));
    COnTop = designedControl<QCheckBox>(GSoftware, "COnTop", {12, 60, 258, 18}, QStringLiteral("Zawsze na wierzchu"));
    CKeepTrying = designedControl<QCheckBox>(GSoftware, "CKeepTrying", {12, 80, 258, 18},
                                             QStringLiteral("Nie przerywaj przy błędzie kamery"));
    CAskQuit = designedControl<QCheckBox>(GSoftware, "CAskQuit", {12, 98, 258, 18},
                                          QStringLiteral("Pytaj przed zamknięciem, gdy trwa wysyłanie"));

    GActiveHours =
        designedControl<QGroupBox>(this, "GActiveHours", {6, 116, 465, 128}, QStringLiteral("Godziny pracy"));
    lActiveFrom = designedControl<QLabel>(GActiveHours, "lActiveFrom", {0, 0, 10, 20}, QStringLiteral("Od"));
    EActiveFrom = timeEdit(GActiveHours, "EActiveFrom");
    lActiveTo = designedControl<QLabel>(GActiveHours, "lActiveTo", {0, 0, 10, 20}, QStringLiteral("do"));
    EActiveTo = timeEdit(GActiveHours, "EActiveTo");
    const char* const dayNames[] = {"CDay1", "CDay2", "CDay3", "CDay4", "CDay5", "CDay6", "CDay7"};
    const char* const dayTexts[] = {"Pn", "Wt", "Śr", "Cz", "Pt", "So", "Nd"};
    for (std::size_t day = 0; day < CDays.size(); ++day) {
        CDays[day] =
            designedControl<QCheckBox>(GActiveHours, dayNames[day], {0, 0, 30, 20}, QString::fromUtf8(dayTexts[day]));
    }
    lSun = designedControl<QLabel>(GActiveHours, "lSun", {0, 0, 10, 20}, QStringLiteral("Słońce:"));
    CSunSchedule = designedControl<QComboBox>(GActiveHours, "CSunSchedule", {0, 0, 120, 20});
    CSunSchedule->addItems({QStringLiteral("bez znaczenia"), QStringLiteral("tylko od wschodu do zachodu"),
                            QStringLiteral("tylko od zachodu do wschodu")});
    lSunOffset = designedControl<QLabel>(GActiveHours, "lSunOffset", {0, 0, 10, 20}, QStringLiteral("Przesunięcie"));
    ESunOffset = designedControl<QSpinBox>(GActiveHours, "ESunOffset", {0, 0, 60, 20});
    ESunOffset->setRange(-720, 720);
    lSunOffsetMinutes =
        designedControl<QLabel>(GActiveHours, "lSunOffsetMinutes", {0, 0, 10, 20}, QStringLiteral("min"));
    lLatitude = designedControl<QLabel>(GActiveHours, "lLatitude", {0, 0, 10, 20}, QStringLiteral("Szerokość"));
    ELatitude = degreesEdit(GActiveHours, "ELatitude", 90);
    lLongitude = designedControl<QLabel>(GActiveHours, "lLongitude", {0, 0, 10, 20}, QStringLiteral("Długość"));
    ELongitude = degreesEdit(GActiveHours, "ELongitude", 180);
    lSunToday = designedControl<QLabel>(GActiveHours, "lSunToday", {0, 0, 10, 20});

    GTimelapse = designedControl<QGroupBox>(this, "GTimelapse", {6, 250, 465, 50}, QStringLiteral("Film poklatkowy"));
    CTimelapseDaily = designedControl<QCheckBox>(GTimelapse, "CTimelapseDaily", {0, 0, 10, 20},
                                                 QStringLiteral("Twórz film z poprzedniego dnia codziennie o"));
    ETimelapseAt = timeEdit(GTimelapse, "ETimelapseAt");
    CTimelapseUpload =
        designedControl<QCheckBox>(GTimelapse, "CTimelapseUpload", {0, 0, 10, 20}, QStringLiteral("i publikuj go"));

    bLanguage = designedControl<QPushButton>(this, "bLanguage", {9, 123, 75, 25}, QStringLiteral("Zmień język"));
    bCancel = designedControl<QPushButton>(this, "bCancel", {313, 123, 75, 25}, QStringLiteral("Anuluj"));
    bSave = designedControl<QPushButton>(this, "bSave", {395, 123, 75, 25}, QStringLiteral("Zapisz"));
    makeSaveTheDefault(*this, *bSave);

    // The holders are the settings in force: every change counts at once, saved or not.
    connect(CFit, &QCheckBox::toggled, this, [this] { runHandler([this] { CFitClick(); }); });
    connect(CProp, &QCheckBox::toggled, this, [this] { runHandler([this] { CPropClick(); }); });
    connect(ERate, &QSpinBox::valueChanged, this, [this] { runHandler([this] { ERateChange(); }); });
    connect(CAutoRun, &QCheckBox::toggled, this, [](bool on) { ProgramOptions.startAtLogOn = on; });
    connect(CAutoRunFTP, &QCheckBox::toggled, this, [](bool on) { ProgramOptions.uploadAtStart = on; });
    connect(COnTop, &QCheckBox::toggled, this, [](bool on) { ProgramOptions.alwaysOnTop = on; });
    connect(CKeepTrying, &QCheckBox::toggled, this, [](bool on) { ProgramOptions.keepTrying = on; });
    connect(CAskQuit, &QCheckBox::toggled, this, [](bool on) { ProgramOptions.askBeforeQuitting = on; });
    connect(EActiveFrom, &QTimeEdit::timeChanged, this,
            [](QTime time) { ProgramOptions.activeHours.fromMinutes = minutesOf(time); });
    connect(EActiveTo, &QTimeEdit::timeChanged, this,
            [](QTime time) { ProgramOptions.activeHours.toMinutes = minutesOf(time); });
    for (std::size_t day = 0; day < CDays.size(); ++day) {
        connect(CDays[day], &QCheckBox::toggled, this, [day](bool on) {
            qint32& days = ProgramOptions.activeHours.days;
            days = on ? days | (1 << day) : days & ~(1 << day);
        });
    }
    connect(CSunSchedule, &QComboBox::currentIndexChanged, this, [this](int index) {
        ProgramOptions.activeHours.sunSchedule = index;
        showSunToday();
    });
    connect(ESunOffset, &QSpinBox::valueChanged, this,
            [](int minutes) { ProgramOptions.activeHours.sunOffsetMinutes = minutes; });
    connect(ELatitude, &QDoubleSpinBox::valueChanged, this, [this](double degrees) {
        ProgramOptions.activeHours.latitudeMicrodegrees = qint32(std::lround(degrees * 1e6));
        showSunToday();
    });
    connect(ELongitude, &QDoubleSpinBox::valueChanged, this, [this](double degrees) {
        ProgramOptions.activeHours.longitudeMicrodegrees = qint32(std::lround(degrees * 1e6));
        showSunToday();
    });
    connect(CTimelapseDaily, &QCheckBox::toggled, this, [this](bool on) {
        ProgramOptions.dailyTimelapse.isOn = on;
        ETimelapseAt->setEnabled(on);
        CTimelapseUpload->setEnabled(on);
    });
    connect(ETimelapseAt, &QTimeEdit::timeChanged, this,
            [](QTime time) { ProgramOptions.dailyTimelapse.atMinutes = minutesOf(time); });
    connect(CTimelapseUpload, &QCheckBox::toggled, this,
            [](bool on) { ProgramOptions.dailyTimelapse.isUploaded = on; });
    connect(bSave, &QPushButton::clicked, this, [this] { runHandler([this] { bSaveClick(); }); });
    connect(bCancel, &QPushButton::clicked, this, [this] { runHandler([this] { bCancelClick(); }); });
    connect(bLanguage, &QPushButton::clicked, this, [this] { runHandler([this] { bLanguageClick(); }); });

    setKeyboardOrder({CFit,        CProp,     ERate,       CAutoRun,        CAutoRunFTP,  COnTop,
                      CKeepTrying, CAskQuit,  EActiveFrom, EActiveTo,       CDays[0],     CDays[1],
                      CDays[2],    CDays[3],  CDays[4],    CDays[5],        CDays[6],     CSunSchedule,
                      ESunOffset,  ELatitude, ELongitude,  CTimelapseDaily, ETimelapseAt, CTimelapseUpload,
                      bLanguage,   bCancel,   bSave});
}

void ProgramSettingsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void ProgramSettingsWindow::fitToTexts() {
    // The designed places fit the designed texts in the designed font; where a text of this font or
    // language is longer, its control, its group and the window grow to the right.
    lRefresh->resize(lRefresh->sizeHint().width(), lRefresh->height());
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
                                        COnTop->sizeHint().width() + 22, CKeepTrying->sizeHint().width() + 22,
                                        CAskQuit->sizeHint().width() + 22});
    GSoftware->resize(softwareWidth, GSoftware->height());
    for (QCheckBox* box : {CAutoRun, CAutoRunFTP, COnTop, CKeepTrying, CAskQuit}) {
        box->resize(softwareWidth - 17, box->height());
    }
    // Below them, the active hours and the time-lapse, a row each for what belongs together.
    int rowsRight = placeRow(12, 22, {lActiveFrom, EActiveFrom, lActiveTo, EActiveTo});
    int x = rowsRight + 4 * RowGap;
    for (QCheckBox* day : CDays) {
        x = placeRow(x, 22, {day}) + RowGap;
    }
    rowsRight = std::max(rowsRight, x - RowGap);
    rowsRight = std::max(rowsRight, placeRow(12, 48, {lSun, CSunSchedule, lSunOffset, ESunOffset, lSunOffsetMinutes}));
    rowsRight = std::max(rowsRight, placeRow(12, 74, {lLatitude, ELatitude, lLongitude, ELongitude}));
    rowsRight = std::max(rowsRight, placeRow(12, 100, {lSunToday}));
    const int timelapseRight = placeRow(12, 22, {CTimelapseDaily, ETimelapseAt, CTimelapseUpload});
    const int clientWidth = std::max({ProgramWindowClientSize.width(), GSoftware->geometry().right() + 9,
                                      rowsRight + 12 + 6 + 9, timelapseRight + 12 + 6 + 9});
    // The program group reaches the right edge, as the groups below do.
    GSoftware->resize(clientWidth - 6 - GSoftware->x(), GSoftware->height());
    for (QCheckBox* box : {CAutoRun, CAutoRunFTP, COnTop, CKeepTrying, CAskQuit}) {
        box->resize(GSoftware->width() - 17, box->height());
    }
    GActiveHours->setGeometry(6, GImage->geometry().bottom() + 1 + 8, clientWidth - 12, 128);
    GTimelapse->setGeometry(6, GActiveHours->geometry().bottom() + 1 + 6, clientWidth - 12, 50);
    const int buttonsY = GTimelapse->geometry().bottom() + 1 + 12;
    for (QPushButton* button : {bLanguage, bCancel, bSave}) {
        button->setGeometry(button->x(), buttonsY, std::max(75, button->sizeHint().width()), button->height());
    }
    bSave->move(clientWidth - 9 - bSave->width(), bSave->y());
    bCancel->move(bSave->x() - 7 - bCancel->width(), bCancel->y());
    setFixedSize(clientWidth, buttonsY + bSave->height() + 12);
    ITlo->resize(size());
    centreOnScreen(*this);
}

void ProgramSettingsWindow::FormShow() {
    m_inEffectWhenShown = settingsInEffect();
    fitToTexts();
    // Start-up loads the stored values into the holders; the controls show them.
    CFit->setChecked(ProgramOptions.scaleToWindow);
    CProp->setChecked(ProgramOptions.keepProportions);
    CProp->setEnabled(CFit->isChecked());
    ERate->setValue(ProgramOptions.frameRate);
    CAutoRun->setChecked(ProgramOptions.startAtLogOn);
    CAutoRunFTP->setChecked(ProgramOptions.uploadAtStart);
    COnTop->setChecked(ProgramOptions.alwaysOnTop);
    CKeepTrying->setChecked(ProgramOptions.keepTrying);
    CAskQuit->setChecked(ProgramOptions.askBeforeQuitting);
    // (The holders are read first: setting a control changes its own part of them.)
    const ActiveHours hours = ProgramOptions.activeHours;
    EActiveFrom->setTime(timeOf(hours.fromMinutes));
    EActiveTo->setTime(timeOf(hours.toMinutes));
    for (std::size_t day = 0; day < CDays.size(); ++day) {
        CDays[day]->setChecked((hours.days & (1 << day)) != 0);
    }
    CSunSchedule->setCurrentIndex(hours.sunSchedule);
    ESunOffset->setValue(hours.sunOffsetMinutes);
    ELatitude->setValue(hours.latitudeMicrodegrees / 1e6);
    ELongitude->setValue(hours.longitudeMicrodegrees / 1e6);
    const DailyTimelapse timelapse = ProgramOptions.dailyTimelapse;
    CTimelapseDaily->setChecked(timelapse.isOn);
    ETimelapseAt->setTime(timeOf(timelapse.atMinutes));
    CTimelapseUpload->setChecked(timelapse.isUploaded);
    ETimelapseAt->setEnabled(timelapse.isOn);
    CTimelapseUpload->setEnabled(timelapse.isOn);
    showSunToday();
}

void ProgramSettingsWindow::showSunToday() {
    const SunDay day =
        ActiveSchedule(ProgramOptions.activeHours, QTimeZone::systemTimeZone()).sunDay(QDate::currentDate());
    const auto clock = [](const std::optional<QDateTime>& moment) {
        return moment ? moment->addSecs(30).toString(QStringLiteral("HH:mm")) : QStringLiteral("--:--");
    };
    QString text = uiText(QStringLiteral("SunToday"));
    switch (day.kind) {
    case SunDay::Kind::PolarDay:
        text += QLatin1Char(' ') + uiText(QStringLiteral("PolarDay"));
        break;
    case SunDay::Kind::PolarNight:
        text += QLatin1Char(' ') + uiText(QStringLiteral("PolarNight"));
        break;
    case SunDay::Kind::RisesOrSets:
        text += QStringLiteral(" %1 %2, %3 %4")
                    .arg(uiText(QStringLiteral("Sunrise")), clock(day.sunrise), uiText(QStringLiteral("Sunset")),
                         clock(day.sunset));
        break;
    }
    lSunToday->setText(text);
    lSunToday->resize(lSunToday->sizeHint().width(), lSunToday->height());
}

void ProgramSettingsWindow::CFitClick() {
    ProgramOptions.scaleToWindow = CFit->isChecked();
    CProp->setEnabled(CFit->isChecked());
    if (Form1) {
        Form1->VideoCap1->setPreviewScaleToWindow(CFit->isChecked());
    }
}

void ProgramSettingsWindow::CPropClick() {
    ProgramOptions.keepProportions = CProp->isChecked();
    if (Form1) {
        Form1->VideoCap1->setPreviewScaleProportional(CProp->isChecked());
    }
}

void ProgramSettingsWindow::ERateChange() {
    ProgramOptions.frameRate = ERate->value();
    // 0 is kept but not applied: the picture goes on at its last rate.
    if (Form1 && ERate->value() >= 1) {
        Form1->VideoCap1->setPreviewRate(static_cast<quint16>(ERate->value()));
    }
}

void ProgramSettingsWindow::bSaveClick() {
    // The video is made from the dated copies' folder: without one it could only fail, the next day,
    // in the log.
    if (CTimelapseDaily->isChecked() && UploadOptions.imagesDirectory.trimmed().isEmpty()) {
        showErrorBox(uiText(QStringLiteral("TimelapseNeedsFolder")));
        CTimelapseDaily->setFocus();
        return;
    }
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    saveStoredSettings(store, ProgramWindowSaveOrder);
    applySettingsChange(
        m_inEffectWhenShown, QCoreApplication::applicationFilePath(),
        [](bool onTop) {
            if (Form1) {
                Form1->setAlwaysOnTop(onTop);
            }
        },
        AutostartEntry::Rewritten);
    accept();
}

void ProgramSettingsWindow::bCancelClick() {
    reject();
}

void ProgramSettingsWindow::bLanguageClick() {
    // This window closes first: staying on top, it would cover the language window.
    reject();
    FLanguage->exec();
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    // Closing the language window without a choice applies the language in use again.
    Form1->ApplyLanguage(languageFilePath(store.readString(LanguageValueName)));
}

} // namespace skyloupe
