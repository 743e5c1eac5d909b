#pragma once

#include "core/settings_effects.h"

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
// time-lapse video, and the change of language. Created once at start and only
// shown modally. The display settings act on the live picture as soon as they change; Save stores
// every value, Cancel stores nothing and undoes nothing.
class ProgramSettingsWindow final : public QDialog {
    Q_OBJECT
public:
    explicit ProgramSettingsWindow(QWidget* parent = nullptr);

    QLabel* ITlo;
    QGroupBox* GImage;
    QCheckBox* CFit;
    QCheckBox* CProp;
    QLabel* lRefresh;
    QSpinBox* ERate;
    QLabel* Label14;
    QGroupBox* GSoftware;
    QCheckBox* CAutoRun;
    QCheckBox* CAutoRunFTP;
    QCheckBox* COnTop;
    QCheckBox* CKeepTrying;
    QCheckBox* CAskQuit; // asks before the program closes while uploading is on
    QGroupBox* GActiveHours;
    QLabel* lActiveFrom;
    QTimeEdit* EActiveFrom;
    QLabel* lActiveTo;
    QTimeEdit* EActiveTo;
    std::array<QCheckBox*, 7> CDays; // CDay1 (Monday) ... CDay7 (Sunday)
    QLabel* lSun;
    QComboBox* CSunSchedule;
    QLabel* lSunOffset;
    QSpinBox* ESunOffset;
    QLabel* lSunOffsetMinutes;
    QLabel* lLatitude;
    QDoubleSpinBox* ELatitude;
    QLabel* lLongitude;
    QDoubleSpinBox* ELongitude;
    QLabel* lSunToday; // today's sunrise and sunset at the place typed
    QGroupBox* GTimelapse;
    QCheckBox* CTimelapseDaily;
    QTimeEdit* ETimelapseAt;
    QCheckBox* CTimelapseUpload;
    QPushButton* bLanguage;
    QPushButton* bCancel;
    QPushButton* bSave;

    void bSaveClick();
    void bCancelClick();
    void bLanguageClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CFitClick();
    void CPropClick();
    void ERateChange();
    void FormShow();
    void fitToTexts();
    void showSunToday();

    SettingsInEffect m_inEffectWhenShown; // what the window's Save applies changes against
};

} // namespace skyloupe
