/*
 * Edits the program part of the settings: how the live picture is shown, start-up and quitting,
 * the active hours with their days and sun schedule, and the daily time-lapse. Each time the
 * window is shown, loadControls copies the settings in force into m_draft, lays the controls out
 * to fit their texts and sets them from the copy. From then on, each control's signal writes only
 * its own field of the draft. The three display controls also change the main window's camera view
 * at once. Save commits the draft's program part through the station. Cancel, Escape and Change
 * language all go through reject, which puts the display settings in force back on the live
 * picture.
 */
#include "gui/program_settings_window.h"

#include "core/app_paths.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "cycle/active_schedule.h"
#include "gui/camera_view.h"
#include "gui/error_box.h"
#include "gui/language_window.h"
#include "gui/main_window.h"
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

// The designed client size, which fitToTexts only ever widens. With the designed widths, the
// program group ends at x 470, and 470 + 9 gives exactly 479.
constexpr QSize ProgramWindowClientSize{479, 160};
// The gap left between neighbouring controls in a row laid out by placeRow.
constexpr int RowGap = 6;

// Hours and minutes only, on a 24-hour clock, matching the minutes of the day that the settings
// keep.
QTimeEdit* timeEdit(QWidget* parent, const char* name) {
    auto* edit = designedControl<QTimeEdit>(parent, name, {0, 0, 64, 20});
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    return edit;
}

// The limit is 90 for latitude and 180 for longitude, with the range running from minus it to plus
// it.
QDoubleSpinBox* degreesEdit(QWidget* parent, const char* name, double limit) {
    auto* edit = designedControl<QDoubleSpinBox>(parent, name, {0, 0, 96, 20});
    edit->setDecimals(6); // as many as the setting keeps, so that showing a place never rounds it
    edit->setRange(-limit, limit);
    edit->setSingleStep(0.1);
    return edit;
}

// A minute of the day as a clock time: 390 gives 06:30.
QTime timeOf(qint32 minutes) {
    return QTime(minutes / 60, minutes % 60);
}

// The inverse of timeOf, with seconds dropped: 06:30 gives 390.
qint32 minutesOf(const QTime& time) {
    return time.hour() * 60 + time.minute();
}

// Places `widgets` side by side at `y`, from `x`, each at the width its text needs (at least its
// designed width); answers the right edge.
int placeRow(int x, int y, std::initializer_list<QWidget*> widgets) {
    // Each widget is forced to a height of 20, and the next one starts one gap past its right
    // edge. For example, a widget 30 wide placed at x 12 covers 12 to 41, so the next starts at
    // 48.
    for (QWidget* widget : widgets) {
        widget->setGeometry(x, y, std::max(widget->width(), widget->sizeHint().width()), 20);
        x = widget->geometry().right() + 1 + RowGap;
    }
    // The gap is taken back off, so the result is one past the last widget's right edge: 42 in the
    // example above.
    return x - RowGap;
}

} // namespace

ProgramSettingsWindow::ProgramSettingsWindow(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FUstawieniaP", QStringLiteral("Ustawienia programu"), ProgramWindowClientSize,
                              WindowBorder::FixedDialog, StaysOnTop::Yes});
    backgroundPicture = addPanelBackground(*this, QColor(245, 245, 245), QRect(QPoint(0, 0), ProgramWindowClientSize));

    displayGroup = designedControl<QGroupBox>(this, "GImage", {6, 8, 185, 121}, QStringLiteral("Wyświetlanie obrazu"));
    scaleToWindowCheck =
        designedControl<QCheckBox>(displayGroup, "CFit", {12, 22, 168, 18}, QStringLiteral("Przeskaluj obraz"));
    keepProportionsCheck =
        designedControl<QCheckBox>(displayGroup, "CProp", {12, 42, 168, 18}, QStringLiteral("Zachowaj proporcje"));
    // Proportions only matter when the picture is scaled, so this stays disabled until
    // loadControls or the scale check enables it.
    keepProportionsCheck->setEnabled(false);
    frameRateLabel = designedControl<QLabel>(displayGroup, "lRefresh", {14, 72, 64, 16}, QStringLiteral("Odświeżanie"));
    frameRateEdit = designedControl<QSpinBox>(displayGroup, "ERate", {80, 68, 57, 20});
    // 0 can be chosen and is stored, but frameRateChanged never applies it to the picture. The
    // value 30 set below is replaced by loadControls at each showing.
    frameRateEdit->setRange(0, 30);
    frameRateEdit->setValue(30);
    // Arrows only: the value cannot be typed.
    frameRateEdit->findChild<QLineEdit*>()->setReadOnly(true);
    framesPerSecondLabel = designedControl<QLabel>(displayGroup, "Label14", {144, 72, 30, 16}, QStringLiteral("fps"));

    programGroup = designedControl<QGroupBox>(this, "GSoftware", {196, 8, 275, 121}, QStringLiteral("Program"));
    startAtLogOnCheck = designedControl<QCheckBox>(programGroup, "CAutoRun", {12, 22, 258, 18},
                                                   QStringLiteral("Uruchamiaj przy starcie systemu"));
    uploadAtStartCheck = designedControl<QCheckBox>(programGroup, "CAutoRunFTP", {12, 40, 258, 18},
                                                    QStringLiteral("Uruchom przesyłanie obrazu przy starcie programu"));
    alwaysOnTopCheck =
        designedControl<QCheckBox>(programGroup, "COnTop", {12, 60, 258, 18}, QStringLiteral("Zawsze na wierzchu"));
    keepTryingCheck = designedControl<QCheckBox>(programGroup, "CKeepTrying", {12, 80, 258, 18},
                                                 QStringLiteral("Nie przerywaj przy błędzie kamery"));
    askBeforeQuittingCheck = designedControl<QCheckBox>(programGroup, "CAskQuit", {12, 98, 258, 18},
                                                        QStringLiteral("Pytaj przed zamknięciem, gdy trwa wysyłanie"));

    // Controls in this group and the time-lapse group are created at a zero position; fitToTexts
    // places them and sizes them by their texts.
    activeHoursGroup =
        designedControl<QGroupBox>(this, "GActiveHours", {6, 116, 465, 128}, QStringLiteral("Godziny pracy"));
    activeFromLabel = designedControl<QLabel>(activeHoursGroup, "lActiveFrom", {0, 0, 10, 20}, QStringLiteral("Od"));
    activeFromEdit = timeEdit(activeHoursGroup, "EActiveFrom");
    activeToLabel = designedControl<QLabel>(activeHoursGroup, "lActiveTo", {0, 0, 10, 20}, QStringLiteral("do"));
    activeToEdit = timeEdit(activeHoursGroup, "EActiveTo");
    const char* const dayNames[] = {"CDay1", "CDay2", "CDay3", "CDay4", "CDay5", "CDay6", "CDay7"};
    const char* const dayTexts[] = {"Pn", "Wt", "Śr", "Cz", "Pt", "So", "Nd"};
    // Day check number n stands for bit 1 << n of the active hours' day mask, so the first check
    // is bit 0.
    for (std::size_t day = 0; day < dayChecks.size(); ++day) {
        dayChecks[day] = designedControl<QCheckBox>(activeHoursGroup, dayNames[day], {0, 0, 30, 20},
                                                    QString::fromUtf8(dayTexts[day]));
    }
    sunScheduleLabel = designedControl<QLabel>(activeHoursGroup, "lSun", {0, 0, 10, 20}, QStringLiteral("Słońce:"));
    sunScheduleChoice = designedControl<QComboBox>(activeHoursGroup, "CSunSchedule", {0, 0, 120, 20});
    // The item's index is what is stored as the sun schedule, so the order of these three items
    // matters.
    sunScheduleChoice->addItems({QStringLiteral("bez znaczenia"), QStringLiteral("tylko od wschodu do zachodu"),
                                 QStringLiteral("tylko od zachodu do wschodu")});
    sunOffsetLabel =
        designedControl<QLabel>(activeHoursGroup, "lSunOffset", {0, 0, 10, 20}, QStringLiteral("Przesunięcie"));
    sunOffsetEdit = designedControl<QSpinBox>(activeHoursGroup, "ESunOffset", {0, 0, 60, 20});
    // At most twelve hours either way.
    sunOffsetEdit->setRange(-720, 720);
    sunOffsetMinutesLabel =
        designedControl<QLabel>(activeHoursGroup, "lSunOffsetMinutes", {0, 0, 10, 20}, QStringLiteral("min"));
    latitudeLabel = designedControl<QLabel>(activeHoursGroup, "lLatitude", {0, 0, 10, 20}, QStringLiteral("Szerokość"));
    latitudeEdit = degreesEdit(activeHoursGroup, "ELatitude", 90);
    longitudeLabel = designedControl<QLabel>(activeHoursGroup, "lLongitude", {0, 0, 10, 20}, QStringLiteral("Długość"));
    longitudeEdit = degreesEdit(activeHoursGroup, "ELongitude", 180);
    sunTodayLabel = designedControl<QLabel>(activeHoursGroup, "lSunToday", {0, 0, 10, 20});

    timelapseGroup =
        designedControl<QGroupBox>(this, "GTimelapse", {6, 250, 465, 50}, QStringLiteral("Film poklatkowy"));
    dailyTimelapseCheck = designedControl<QCheckBox>(timelapseGroup, "CTimelapseDaily", {0, 0, 10, 20},
                                                     QStringLiteral("Twórz film z poprzedniego dnia codziennie o"));
    timelapseAtEdit = timeEdit(timelapseGroup, "ETimelapseAt");
    timelapseUploadCheck =
        designedControl<QCheckBox>(timelapseGroup, "CTimelapseUpload", {0, 0, 10, 20}, QStringLiteral("i publikuj go"));

    languageButton = designedControl<QPushButton>(this, "bLanguage", {9, 123, 75, 25}, QStringLiteral("Zmień język"));
    cancelButton = designedControl<QPushButton>(this, "bCancel", {313, 123, 75, 25}, QStringLiteral("Anuluj"));
    saveButton = designedControl<QPushButton>(this, "bSave", {395, 123, 75, 25}, QStringLiteral("Zapisz"));
    makeSaveTheDefault(*this, *saveButton);

    // The controls edit the draft; nothing of it is in force before Save. The display settings show on
    // the live picture meanwhile, and Cancel puts the ones in force back.
    connect(scaleToWindowCheck, &QCheckBox::toggled, this, [this] { runHandler([this] { scaleToWindowClicked(); }); });
    connect(keepProportionsCheck, &QCheckBox::toggled, this,
            [this] { runHandler([this] { keepProportionsClicked(); }); });
    connect(frameRateEdit, &QSpinBox::valueChanged, this, [this] { runHandler([this] { frameRateChanged(); }); });
    // These handlers also fire when loadControls sets the controls, which is why it reads from
    // copies of the draft.
    connect(startAtLogOnCheck, &QCheckBox::toggled, this, [this](bool on) { m_draft.program.startAtLogOn = on; });
    connect(uploadAtStartCheck, &QCheckBox::toggled, this, [this](bool on) { m_draft.program.uploadAtStart = on; });
    connect(alwaysOnTopCheck, &QCheckBox::toggled, this, [this](bool on) { m_draft.program.alwaysOnTop = on; });
    connect(keepTryingCheck, &QCheckBox::toggled, this, [this](bool on) { m_draft.program.keepTrying = on; });
    connect(askBeforeQuittingCheck, &QCheckBox::toggled, this,
            [this](bool on) { m_draft.program.askBeforeQuitting = on; });
    connect(activeFromEdit, &QTimeEdit::timeChanged, this,
            [this](QTime time) { m_draft.program.activeHours.fromMinutes = minutesOf(time); });
    connect(activeToEdit, &QTimeEdit::timeChanged, this,
            [this](QTime time) { m_draft.program.activeHours.toMinutes = minutesOf(time); });
    for (std::size_t day = 0; day < dayChecks.size(); ++day) {
        // The check sets or clears its own bit and leaves the others. For example, a mask of 3
        // with day 2 turned on becomes 7.
        connect(dayChecks[day], &QCheckBox::toggled, this, [this, day](bool on) {
            qint32& days = m_draft.program.activeHours.days;
            days = on ? days | (1 << day) : days & ~(1 << day);
        });
    }
    // The sunrise and sunset line is worked out again from the draft, so a change shows before
    // Save.
    connect(sunScheduleChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_draft.program.activeHours.sunSchedule = index;
        showSunToday();
    });
    connect(sunOffsetEdit, &QSpinBox::valueChanged, this,
            [this](int minutes) { m_draft.program.activeHours.sunOffsetMinutes = minutes; });
    connect(latitudeEdit, &QDoubleSpinBox::valueChanged, this, [this](double degrees) {
        // Degrees are stored as rounded microdegrees: 52.2296756 becomes 52229676. Even 180
        // degrees, as 180000000, fits in 32 bits.
        m_draft.program.activeHours.latitudeMicrodegrees = qint32(std::lround(degrees * 1e6));
        showSunToday();
    });
    connect(longitudeEdit, &QDoubleSpinBox::valueChanged, this, [this](double degrees) {
        m_draft.program.activeHours.longitudeMicrodegrees = qint32(std::lround(degrees * 1e6));
        showSunToday();
    });
    // The hour and the publish choice can be changed only while the daily video is on.
    connect(dailyTimelapseCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_draft.program.dailyTimelapse.isOn = on;
        timelapseAtEdit->setEnabled(on);
        timelapseUploadCheck->setEnabled(on);
    });
    connect(timelapseAtEdit, &QTimeEdit::timeChanged, this,
            [this](QTime time) { m_draft.program.dailyTimelapse.atMinutes = minutesOf(time); });
    connect(timelapseUploadCheck, &QCheckBox::toggled, this,
            [this](bool on) { m_draft.program.dailyTimelapse.isUploaded = on; });
    connect(saveButton, &QPushButton::clicked, this, [this] { runHandler([this] { save(); }); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { runHandler([this] { cancel(); }); });
    connect(languageButton, &QPushButton::clicked, this, [this] { runHandler([this] { chooseLanguage(); }); });

    setKeyboardOrder({scaleToWindowCheck, keepProportionsCheck, frameRateEdit,   startAtLogOnCheck,
                      uploadAtStartCheck, alwaysOnTopCheck,     keepTryingCheck, askBeforeQuittingCheck,
                      activeFromEdit,     activeToEdit,         dayChecks[0],    dayChecks[1],
                      dayChecks[2],       dayChecks[3],         dayChecks[4],    dayChecks[5],
                      dayChecks[6],       sunScheduleChoice,    sunOffsetEdit,   latitudeEdit,
                      longitudeEdit,      dailyTimelapseCheck,  timelapseAtEdit, timelapseUploadCheck,
                      languageButton,     cancelButton,         saveButton});
}

// Each opening starts again from the settings in force, so a draft that was cancelled earlier
// never comes back.
void ProgramSettingsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    loadControls();
}

void ProgramSettingsWindow::fitToTexts() {
    // The designed places fit the designed texts in the designed font; where a text of this font or
    // language is longer, its control, its group and the window grow to the right.
    frameRateLabel->resize(frameRateLabel->sizeHint().width(), frameRateLabel->height());
    // The rate edit stays at its designed x of 80 unless the label is wider, in which case it
    // moves to 6 past the label.
    frameRateEdit->move(std::max(80, frameRateLabel->geometry().right() + 6), frameRateEdit->y());
    framesPerSecondLabel->move(frameRateEdit->geometry().right() + 7, framesPerSecondLabel->y());
    framesPerSecondLabel->resize(framesPerSecondLabel->sizeHint().width(), framesPerSecondLabel->height());
    // The 22 added to each check box's text width leaves room for the box's indent within the
    // group. The group never gets narrower than its designed 185.
    const int imageWidth =
        std::max({185, framesPerSecondLabel->geometry().right() + 10, scaleToWindowCheck->sizeHint().width() + 22,
                  keepProportionsCheck->sizeHint().width() + 22});
    displayGroup->resize(imageWidth, displayGroup->height());
    for (QCheckBox* box : {scaleToWindowCheck, keepProportionsCheck}) {
        box->resize(imageWidth - 17, box->height());
    }
    // The program group follows 6 to the right of the display group, however wide that group has
    // become.
    programGroup->move(displayGroup->geometry().right() + 6, programGroup->y());
    const int softwareWidth =
        std::max({275, startAtLogOnCheck->sizeHint().width() + 22, uploadAtStartCheck->sizeHint().width() + 22,
                  alwaysOnTopCheck->sizeHint().width() + 22, keepTryingCheck->sizeHint().width() + 22,
                  askBeforeQuittingCheck->sizeHint().width() + 22});
    programGroup->resize(softwareWidth, programGroup->height());
    for (QCheckBox* box :
         {startAtLogOnCheck, uploadAtStartCheck, alwaysOnTopCheck, keepTryingCheck, askBeforeQuittingCheck}) {
        box->resize(softwareWidth - 17, box->height());
    }
    // Below them, the active hours and the time-lapse, a row each for what belongs together.
    int rowsRight = placeRow(12, 22, {activeFromLabel, activeFromEdit, activeToLabel, activeToEdit});
    int x = rowsRight + 4 * RowGap;
    for (QCheckBox* day : dayChecks) {
        x = placeRow(x, 22, {day}) + RowGap;
    }
    // The last day's placeRow result, without the extra gap added inside the loop, is one past its
    // right edge.
    rowsRight = std::max(rowsRight, x - RowGap);
    rowsRight = std::max(
        rowsRight,
        placeRow(12, 48, {sunScheduleLabel, sunScheduleChoice, sunOffsetLabel, sunOffsetEdit, sunOffsetMinutesLabel}));
    rowsRight = std::max(rowsRight, placeRow(12, 74, {latitudeLabel, latitudeEdit, longitudeLabel, longitudeEdit}));
    rowsRight = std::max(rowsRight, placeRow(12, 100, {sunTodayLabel}));
    const int timelapseRight = placeRow(12, 22, {dailyTimelapseCheck, timelapseAtEdit, timelapseUploadCheck});
    // The window is as wide as the widest of: the designed width, the program group with its
    // margin, and either lower group's rows with the group's margins.
    const int clientWidth = std::max({ProgramWindowClientSize.width(), programGroup->geometry().right() + 9,
                                      rowsRight + 12 + 6 + 9, timelapseRight + 12 + 6 + 9});
    // The program group reaches the right edge, as the groups below do.
    programGroup->resize(clientWidth - 6 - programGroup->x(), programGroup->height());
    for (QCheckBox* box :
         {startAtLogOnCheck, uploadAtStartCheck, alwaysOnTopCheck, keepTryingCheck, askBeforeQuittingCheck}) {
        box->resize(programGroup->width() - 17, box->height());
    }
    // The groups stack below the display group with gaps of 8, then 6; their heights stay fixed at
    // 128 and 50.
    activeHoursGroup->setGeometry(6, displayGroup->geometry().bottom() + 1 + 8, clientWidth - 12, 128);
    timelapseGroup->setGeometry(6, activeHoursGroup->geometry().bottom() + 1 + 6, clientWidth - 12, 50);
    const int buttonsY = timelapseGroup->geometry().bottom() + 1 + 12;
    for (QPushButton* button : {languageButton, cancelButton, saveButton}) {
        // Each button keeps its x and is at least 75 wide. Save is then set 9 from the right edge
        // and Cancel 7 to its left, while Change language stays at the left.
        button->setGeometry(button->x(), buttonsY, std::max(75, button->sizeHint().width()), button->height());
    }
    saveButton->move(clientWidth - 9 - saveButton->width(), saveButton->y());
    cancelButton->move(saveButton->x() - 7 - cancelButton->width(), cancelButton->y());
    // The client height ends 12 below the buttons. The background covers the whole client area,
    // and the window is centred again after each layout.
    setFixedSize(clientWidth, buttonsY + saveButton->height() + 12);
    backgroundPicture->resize(size());
    centreOnScreen(*this);
}

void ProgramSettingsWindow::loadControls() {
    // The draft is a whole copy of the settings in force, but only its program part is edited here
    // and committed.
    m_draft = TheMainWindow->station().settings();
    fitToTexts();
    scaleToWindowCheck->setChecked(m_draft.program.scaleToWindow);
    keepProportionsCheck->setChecked(m_draft.program.keepProportions);
    // Set directly as well as by the check's handler, because toggled is not sent when the checked
    // state does not change.
    keepProportionsCheck->setEnabled(scaleToWindowCheck->isChecked());
    frameRateEdit->setValue(m_draft.program.frameRate);
    startAtLogOnCheck->setChecked(m_draft.program.startAtLogOn);
    uploadAtStartCheck->setChecked(m_draft.program.uploadAtStart);
    alwaysOnTopCheck->setChecked(m_draft.program.alwaysOnTop);
    keepTryingCheck->setChecked(m_draft.program.keepTrying);
    askBeforeQuittingCheck->setChecked(m_draft.program.askBeforeQuitting);
    // (Read from copies: setting a control changes its own part of the draft.)
    const ActiveHours hours = m_draft.program.activeHours;
    activeFromEdit->setTime(timeOf(hours.fromMinutes));
    activeToEdit->setTime(timeOf(hours.toMinutes));
    for (std::size_t day = 0; day < dayChecks.size(); ++day) {
        dayChecks[day]->setChecked((hours.days & (1 << day)) != 0);
    }
    // If the index is already current no signal is sent, which is why showSunToday is also called
    // at the end.
    sunScheduleChoice->setCurrentIndex(hours.sunSchedule);
    sunOffsetEdit->setValue(hours.sunOffsetMinutes);
    // Microdegrees back to degrees; the six decimals of the edit hold them without rounding.
    latitudeEdit->setValue(hours.latitudeMicrodegrees / 1e6);
    longitudeEdit->setValue(hours.longitudeMicrodegrees / 1e6);
    const DailyTimelapse timelapse = m_draft.program.dailyTimelapse;
    dailyTimelapseCheck->setChecked(timelapse.isOn);
    timelapseAtEdit->setTime(timeOf(timelapse.atMinutes));
    timelapseUploadCheck->setChecked(timelapse.isUploaded);
    // As with the proportions check, this does not rely on toggled, which an unchanged state does
    // not send.
    timelapseAtEdit->setEnabled(timelapse.isOn);
    timelapseUploadCheck->setEnabled(timelapse.isOn);
    showSunToday();
}

void ProgramSettingsWindow::showSunToday() {
    // The sun's times come from the draft's active hours, taken in the system's time zone for
    // today's date.
    const SunDay day =
        ActiveSchedule(m_draft.program.activeHours, QTimeZone::systemTimeZone()).sunDay(QDate::currentDate());
    const auto clock = [](const std::optional<QDateTime>& moment) {
        // Adding 30 seconds before dropping them rounds to the nearest minute: 06:29:40 shows as
        // 06:30, and 06:29:20 shows as 06:29. A moment that is missing shows as --:--.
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
    sunTodayLabel->setText(text);
    // The label was sized for its earlier text when the rows were placed, so it is widened to fit
    // the new one.
    sunTodayLabel->resize(sunTodayLabel->sizeHint().width(), sunTodayLabel->height());
}

void ProgramSettingsWindow::scaleToWindowClicked() {
    m_draft.program.scaleToWindow = scaleToWindowCheck->isChecked();
    keepProportionsCheck->setEnabled(scaleToWindowCheck->isChecked());
    // The draft changes either way; the live picture changes only when there is a main window.
    if (TheMainWindow) {
        TheMainWindow->cameraView->setScalesToWindow(scaleToWindowCheck->isChecked());
    }
}

void ProgramSettingsWindow::keepProportionsClicked() {
    m_draft.program.keepProportions = keepProportionsCheck->isChecked();
    if (TheMainWindow) {
        TheMainWindow->cameraView->setKeepsProportions(keepProportionsCheck->isChecked());
    }
}

void ProgramSettingsWindow::frameRateChanged() {
    m_draft.program.frameRate = frameRateEdit->value();
    // 0 is kept but not applied: the picture goes on at its last rate.
    if (TheMainWindow && frameRateEdit->value() >= 1) {
        TheMainWindow->cameraView->setPreviewRate(static_cast<quint16>(frameRateEdit->value()));
    }
}

// The check reads the images folder from the settings in force, because the folder is not edited
// in this window. On refusal, focus goes back to the time-lapse check.
void ProgramSettingsWindow::save() {
    // The video is made from the dated copies' folder: without one it could only fail, the next day,
    // in the log.
    if (dailyTimelapseCheck->isChecked() &&
        TheMainWindow->station().settings().upload.imagesDirectory.trimmed().isEmpty()) {
        showErrorBox(uiText(QStringLiteral("TimelapseNeedsFolder")));
        dailyTimelapseCheck->setFocus();
        return;
    }
    // Written, the window's part of the draft comes into force, and what that changes is done.
    Settings next = TheMainWindow->station().settings();
    next.program = m_draft.program;
    TheMainWindow->station().commit(next, ProgramWindowSaveOrder, {}, AutostartEntry::Rewritten);
    // accept does not pass through reject, so the display settings shown on the picture, which are
    // now the ones in force, stay.
    accept();
}

void ProgramSettingsWindow::cancel() {
    reject();
}

// Cancel and Escape both arrive here, and so does Change language.
void ProgramSettingsWindow::reject() {
    // The draft is dropped; the live picture shows the display settings in force again.
    if (TheMainWindow) {
        TheMainWindow->applyDisplaySettings();
    }
    QDialog::reject();
}

void ProgramSettingsWindow::chooseLanguage() {
    // This window closes first: staying on top, it would cover the language window.
    reject();
    // The language window is modal, so the language is read only after it has closed.
    TheLanguageWindow->exec();
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    // Closing the language window without a choice applies the language in use again.
    TheMainWindow->applyLanguageFile(languageFilePath(store.readString(LanguageValueName)));
}

} // namespace skyloupe
