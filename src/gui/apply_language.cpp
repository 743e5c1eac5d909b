/*
 * Sets the interface texts from a language file. A fixed table pairs a window's instance name and
 * a control's object name with a language key. interfaceTextTarget finds the object through
 * programWindow and findChild, and setText writes the text in the form the object's type takes.
 * Rows are applied in table order, and a row whose target cannot be found is only logged.
 * textOrDesigned serves the texts of dialogs created later, falling back to their designed text.
 */
#include "gui/apply_language.h"

#include "core/languages.h"
#include "core/program_state.h"
#include "gui/program_windows.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QWidget>

#include <array>

namespace skyloupe {

namespace {

// An empty control name stands for the window's own caption. A fourth number picks a tab of a tab
// control or an item of a drop-down list, so one control can take several rows: Karty takes tabs 0
// and 1, and CSunSchedule takes items 0 to 2. Rows without a fourth number keep tab -1.
const auto Texts = std::to_array<InterfaceText>({
    {"Form1", "mn_software", "Software"},
    {"Form1", "mn_ssetting", "Setting"},
    {"Form1", "mn_sexit", "Exit"},
    {"Form1", "mn_image", "Image"},
    {"Form1", "mn_isave", "SaveAs"},
    {"Form1", "mn_icopy", "CopyToClipboard"},
    {"Form1", "mn_isetting", "Setting"},
    {"Form1", "mn_isource", "Source"},
    {"Form1", "mn_iformat", "Format"},
    {"Form1", "mn_ipreferences", "Properties"},
    {"Form1", "mn_frun", "Run"},
    {"Form1", "mn_fsetting", "Setting"},
    {"Form1", "mn_directory", "DirectoryCams"},
    {"Form1", "mn_dsearch", "Search"},
    {"Form1", "mn_dbrowse", "Browse"},
    {"Form1", "mn_dboards", "Boards"},
    {"Form1", "mn_about", "About"},
    {"Form1", "mn_help", "Help"},
    {"Form1", "mn_manual", "Manual"},
    {"Form1", "mnp_open", "Open"},
    {"Form1", "mnp_exit", "Exit"},
    {"Form1", "BPreview", "ShowImage"},
    {"Form1", "BSource", "SelectSource"},
    {"Form1", "CFTP", "FTPUpload"},
    {"FAbout", "", "About"},
    {"FHelp", "", "Manual"},
    {"FPodglad", "", "Preview"},
    {"FSource", "", "Source"},
    {"FSource", "bSelect", "Choose"},
    {"FSource", "bCancel", "Cancel"},
    {"FSource", "bAddNetwork", "AddNetworkCamera"},
    {"FSource", "bRemove", "Remove"},
    {"FUstawienia", "", "ImageSettings"},
    {"FUstawienia", "GJpg", "CompressionJPG"},
    {"FUstawienia", "CSmooth", "Smoothing"},
    {"FUstawienia", "CProgress", "Progressive"},
    {"FUstawienia", "GEffects", "Effects"},
    {"FUstawienia", "CGray", "Greyscale"},
    {"FUstawienia", "CInvert", "Negative"},
    {"FUstawienia", "CResize", "Resize"},
    {"FUstawienia", "lWidth", "Width"},
    {"FUstawienia", "lHeight", "Height"},
    {"FUstawienia", "lList", "ChooseFromList"},
    {"FUstawienia", "Karty", "Date", 0},
    {"FUstawienia", "Karty", "Text", 1},
    {"FUstawienia", "ChEnabled", "Enabled"},
    {"FUstawienia", "lPosition", "Position"},
    {"FUstawienia", "lMargin", "Margin"},
    {"FUstawienia", "lColor", "Color"},
    {"FUstawienia", "ChOutline", "Outline"},
    {"FUstawienia", "lSize", "Size"},
    {"FUstawienia", "lFont", "Font"},
    {"FUstawienia", "bSave", "Save"},
    {"FUstawienia", "bCancel", "Cancel"},
    {"FUstawienia", "bPreview", "Preview"},
    {"FUstawieniaP", "", "SettingSoftware"},
    {"FUstawieniaP", "GImage", "DisplayImage"},
    {"FUstawieniaP", "CFit", "ScaleImage"},
    {"FUstawieniaP", "CProp", "Proportional"},
    {"FUstawieniaP", "lRefresh", "Refresh"},
    {"FUstawieniaP", "GSoftware", "Software"},
    {"FUstawieniaP", "CAutoRun", "AutoStart"},
    {"FUstawieniaP", "CAutoRunFTP", "AutoFTP"},
    {"FUstawieniaP", "COnTop", "OnTop"},
    {"FUstawieniaP", "CKeepTrying", "KeepTrying"},
    {"FUstawieniaP", "CAskQuit", "AskBeforeQuitting"},
    {"FUstawieniaP", "GActiveHours", "ActiveHours"},
    {"FUstawieniaP", "lActiveFrom", "ActiveFrom"},
    {"FUstawieniaP", "lActiveTo", "ActiveTo"},
    {"FUstawieniaP", "CDay1", "DayMon"},
    {"FUstawieniaP", "CDay2", "DayTue"},
    {"FUstawieniaP", "CDay3", "DayWed"},
    {"FUstawieniaP", "CDay4", "DayThu"},
    {"FUstawieniaP", "CDay5", "DayFri"},
    {"FUstawieniaP", "CDay6", "DaySat"},
    {"FUstawieniaP", "CDay7", "DaySun"},
    {"FUstawieniaP", "lSun", "SunSchedule"},
    {"FUstawieniaP", "CSunSchedule", "SunIgnored", 0},
    {"FUstawieniaP", "CSunSchedule", "SunUp", 1},
    {"FUstawieniaP", "CSunSchedule", "SunDown", 2},
    {"FUstawieniaP", "lSunOffset", "SunOffset"},
    {"FUstawieniaP", "lSunOffsetMinutes", "Minutes"},
    {"FUstawieniaP", "lLatitude", "Latitude"},
    {"FUstawieniaP", "lLongitude", "Longitude"},
    {"FUstawieniaP", "GTimelapse", "Timelapse"},
    {"FUstawieniaP", "CTimelapseDaily", "TimelapseDaily"},
    {"FUstawieniaP", "CTimelapseUpload", "TimelapseUpload"},
    {"FUstawieniaP", "bCancel", "Cancel"},
    {"FUstawieniaP", "bSave", "Save"},
    {"FUstawieniaP", "bLanguage", "ChangeLang"},
    {"UstawieniaFTP", "", "FTPUpload"},
    {"UstawieniaFTP", "GServer", "Server"},
    {"UstawieniaFTP", "lHost", "Host"},
    {"UstawieniaFTP", "lUser", "User"},
    {"UstawieniaFTP", "lPassword", "Password"},
    {"UstawieniaFTP", "lDirectory", "Directory"},
    {"UstawieniaFTP", "CPasywny", "Passive"},
    {"UstawieniaFTP", "CRozlacz", "AutoLogout"},
    {"UstawieniaFTP", "GSetting", "Setting"},
    {"UstawieniaFTP", "lFileName", "FileName"},
    {"UstawieniaFTP", "lRefresh", "RefreshImage"},
    {"UstawieniaFTP", "CSaveImage", "SaveToFile"},
    {"UstawieniaFTP", "lSecond", "Second"},
    {"UstawieniaFTP", "bCancel", "Cancel"},
    {"UstawieniaFTP", "bSave", "Save"},
    {"UstawieniaFTP", "bTest", "TestConnection"},
    {"UstawieniaFTP", "CSafePublish", "SafePublish"},
    {"UstawieniaFTP", "lTls", "Encryption"},
    {"UstawieniaFTP", "CTls", "TlsNone", 0},
    {"UstawieniaFTP", "CTls", "TlsExplicit", 1},
    {"UstawieniaFTP", "CTls", "TlsImplicit", 2},
    {"UstawieniaFTP", "lFingerprint", "Fingerprint"},
    {"UstawieniaFTP", "lProtocol", "Protocol"},
    {"UstawieniaFTP", "CProtocol", "ProtocolFolder", 2},
    {"UstawieniaFTP", "lKeyFile", "KeyFile"},
    {"UstawieniaFTP", "lKeyPassphrase", "KeyPassphrase"},
    {"UstawieniaFTP", "lKeepCopies", "KeepCopies"},
    {"UstawieniaFTP", "lKeepDays", "KeepDays"},
    {"UstawieniaFTP", "lKeepMegabytes", "KeepMegabytes"},
    {"UstawieniaFTP", "lCopyNames", "CopyNames"},
    {"UstawieniaFTP", "CCopyNames", "CopyNamesLocale", 0},
    {"UstawieniaFTP", "CCopyNames", "CopyNamesSortable", 1},
    {"UstawieniaFTP", "lPublicAddress", "PublicAddress"},
    {"UstawieniaFTP", "lHealthAddress", "HealthAddress"},
});

// The casts are tried in order and the first match wins. An object of none of these types is left
// unchanged, and no warning is given.
void setText(QObject* target, int tab, const QString& text) {
    if (auto* menu = qobject_cast<QMenu*>(target)) {
        menu->setTitle(text);
    } else if (auto* action = qobject_cast<QAction*>(target)) {
        action->setText(text);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(target)) {
        // Only this branch and the drop-down list branch use the row's `tab`, as the index of the
        // tab or item. The other branches ignore it.
        tabs->setTabText(tab, text);
    } else if (auto* list = qobject_cast<QComboBox*>(target)) {
        list->setItemText(tab, text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        // QAbstractButton covers push, check and radio buttons alike.
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(target)) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(target)) {
        group->setTitle(text);
    }
}

} // namespace

std::span<const InterfaceText> interfaceTexts() {
    return Texts;
}

// A missing window gives null at once. An empty control name (its first character is the
// terminating zero) returns the window itself; for example, the row FAbout with no control yields
// the FAbout window. Otherwise the first descendant of any type with that object name is returned,
// or null when there is none.
QObject* interfaceTextTarget(const InterfaceText& row) {
    QWidget* window = programWindow(QString::fromUtf8(row.window));
    if (!window || !*row.control) {
        return window;
    }
    return window->findChild<QObject*>(QString::fromUtf8(row.control));
}

void applyInterfaceTexts(const LanguageFile& language) {
    for (const InterfaceText& row : Texts) {
        // The text is looked up for each row, so a key shared by several rows, such as Cancel or
        // Save, is fetched once per row.
        const QString text = language.uiText(QString::fromUtf8(row.key));
        QObject* target = interfaceTextTarget(row);
        if (!target) {
            // A missing target does not stop the loop; the remaining rows are still applied.
            qWarning("No control %s of window %s for the text \"%s\"", row.control, row.window, row.key);
        } else if (!*row.control) {
            // Caption rows get the window itself from interfaceTextTarget, which programWindow
            // supplies as a QWidget, so this cast matches.
            static_cast<QWidget*>(target)->setWindowTitle(text);
        } else {
            setText(target, row.tab, text);
        }
    }
}

QString textOrDesigned(const QString& key, const QString& designed) {
    const QString given = uiText(key);
    // An empty text counts as missing, so a key present with an empty value also gives the
    // designed text.
    return given.isEmpty() ? designed : given;
}

} // namespace skyloupe
