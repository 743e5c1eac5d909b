#pragma once

#include "core/settings.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace skyloupe {

// ProgramSettingsWindow, the program settings window: how the live picture is shown, start at log-on,
// upload at start, main window on top, the hours, days and sun in which the cycle runs, the daily
// time-lapse video, and the change of language. Created once at start and only shown modally. Every
// showing edits a draft, a copy of the settings in force; the display settings show on the live
// picture as soon as they change. Save stores the draft and puts it in force; Cancel drops it and
// the live picture takes the display settings in force again.
class ProgramSettingsWindow final : public QDialog {
    Q_OBJECT
public:
    explicit ProgramSettingsWindow(QWidget* parent = nullptr);

    QLabel* backgroundPicture;
    QGroupBox* displayGroup;
    QCheckBox* scaleToWindowCheck;
    QCheckBox* keepProportionsCheck;
    QLabel* frameRateLabel;
    QSpinBox* frameRateEdit;
    QLabel* framesPerSecondLabel;
    QGroupBox* programGroup;
    QCheckBox* startAtLogOnCheck;
    QCheckBox* uploadAtStartCheck;
    QCheckBox* alwaysOnTopCheck;
    QCheckBox* keepTryingCheck;
    QCheckBox* askBeforeQuittingCheck; // asks before the program closes while uploading is on
    QGroupBox* activeHoursGroup;
    QLabel* activeFromLabel;
    QTimeEdit* activeFromEdit;
    QLabel* activeToLabel;
    QTimeEdit* activeToEdit;
    std::array<QCheckBox*, 7> dayChecks; // CDay1 (Monday) ... CDay7 (Sunday)
    QLabel* sunScheduleLabel;
    QComboBox* sunScheduleChoice;
    QLabel* sunOffsetLabel;
    QSpinBox* sunOffsetEdit;
    QLabel* sunOffsetMinutesLabel;
    QLabel* latitudeLabel;
    QDoubleSpinBox* latitudeEdit;
    QLabel* longitudeLabel;
    QDoubleSpinBox* longitudeEdit;
    QLabel* sunTodayLabel; // today's sunrise and sunset at the place typed
    QGroupBox* timelapseGroup;
    QCheckBox* dailyTimelapseCheck;
    QTimeEdit* timelapseAtEdit;
    QCheckBox* timelapseUploadCheck;
    QPushButton* languageButton;
    QPushButton* cancelButton;
    QPushButton* saveButton;

    void save();
    void cancel();
    void chooseLanguage();
    // What the window shows and edits: a copy of the settings in force, taken when it was shown.
    const Settings& draft() const { return m_draft; }

    // Cancel, Escape and the close button: the draft is dropped.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scaleToWindowClicked();
    void keepProportionsClicked();
    void frameRateChanged();
    void loadControls();
    void fitToTexts();
    void showSunToday();

    Settings m_draft; // what the window shows and edits; Save puts its program settings in force
};

} // namespace skyloupe
