#pragma once

#include "core/settings_effects.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace skyloupe {

// TFUstawieniaP, the program settings window: how the live picture is shown, start at log-on,
// upload at start, main window on top, and the change of language. Created once at start and only
// shown modally. The display settings act on the live picture as soon as they change; Save stores
// every value, Cancel stores nothing and undoes nothing.
class TFUstawieniaP final : public QDialog {
    Q_OBJECT
public:
    explicit TFUstawieniaP(QWidget* parent = nullptr);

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

    SettingsInEffect m_inEffectWhenShown; // what the window's Save applies changes against
};

} // namespace skyloupe
