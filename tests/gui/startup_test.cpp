/*
 * Starts the whole program under various stored settings and checks what startup does: the
 * language question on a first start, loading and type-checking stored settings, reopening the
 * stored capture driver, applying display and upload settings, and the tray argument. Each test
 * writes settings through SettingsStore before start(). runStartup() then drives the startup, and
 * the test inspects the main window, inForce() and the collected errors. Tests that start the
 * program more than once drop the windows in between. The last two tests write language files and
 * check that applying one sets each interface text from its key and empties the texts whose key
 * the file lacks.
 */
#include "core/app_paths.h"
#include "core/languages.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "gui/application.h"
#include "gui/apply_language.h"
#include "gui/camera_view.h"
#include "gui/language_window.h"
#include "gui/main_window.h"
#include "gui/program_fixture.h"
#include "gui/program_windows.h"
#include "gui/server_settings_window.h"
#include "gui/source_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <optional>

namespace skyloupe {
namespace {

using StartupTest = ProgramTest;

// Nothing is stored, so startup must ask for the language in a modal window before any other step.
// The callback records which window that was and the exit text at that moment.
TEST_F(StartupTest, FirstStartAsksForTheLanguageBeforeAnythingElse) {
    start();
    QWidget* shown = nullptr;
    QString exitTextMeanwhile;
    test::whenModalShown(&watches, [&](QWidget* modal) {
        shown = modal;
        exitTextMeanwhile = TheMainWindow->exitAction->text();
        auto* language = static_cast<LanguageWindow*>(modal);
        language->languageList->setCurrentRow(0); // "English"
        language->okButton->click();
    });
    // runStartup returns after the startup steps, including the modal language choice above.
    runStartup();

    EXPECT_EQ(shown, static_cast<QWidget*>(TheLanguageWindow));
    EXPECT_EQ(exitTextMeanwhile, QStringLiteral("Zakończ")); // nothing was applied before the choice
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    // The chosen language is stored under language, and its texts are then applied to the main
    // window.
    EXPECT_EQ(store.readString(QStringLiteral("language")), QStringLiteral("English"));
    EXPECT_EQ(TheMainWindow->exitAction->text(), QStringLiteral("Exit"));
    EXPECT_EQ(TheMainWindow->windowTitle(), QStringLiteral("SkyloupeWeb - Image Uploader"));
    EXPECT_FALSE(TheMainWindow->windowIcon().pixmap(32).isNull());
    EXPECT_TRUE(TheMainWindow->isVisible());
    // Every setting has its default, and the server settings window was realised out of sight.
    EXPECT_EQ(inForce().upload.refreshSeconds, 60);
    EXPECT_EQ(inForce().text.size, 8);
    EXPECT_EQ(inForce().date.color, 0x00FFFF);
    EXPECT_EQ(TheMainWindow->serverWindowHeight(),
              562); // the designed 328, the rows added to it and the log view's room
    EXPECT_FALSE(TheServerSettingsWindow->isVisible());
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

// Closing the language window without a choice ends the program with code 0, before the main
// window is shown or any setting is loaded.
TEST_F(StartupTest, NoLanguageChosenEndsTheProgramLeavingAnEmptyKey) {
    start();
    test::whenModalShown(&watches, [](QWidget* modal) { modal->close(); });
    EXPECT_EQ(runUntilProgramEnds(), 0);
    EXPECT_FALSE(TheMainWindow->isVisible());
    // 0 rather than the default 8 shows that settings were never loaded.
    EXPECT_EQ(inForce().text.size, 0); // no setting was loaded
    // The program's key was created but left empty, so the settings file ends with its header
    // line.
    EXPECT_TRUE(test::readFile(home.settingsFile())
                    .endsWith("[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]\n"));
}

TEST_F(StartupTest, AStoredLanguageGoesStraightOnAndABadValueStopsNothing) {
    // Polish is stored, so no language window should appear. refresh is written as a string
    // although it is read as an integer.
    storeLanguage(QStringLiteral("Polski"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeString(QStringLiteral("refresh"), QStringLiteral("30"));
    store.writeInteger(QStringLiteral("text-size"), 20);
    store.writeBool(QStringLiteral("on top"), true);
    bool languageWindowShown = false;
    test::whenModalShown(&watches, [&](QWidget* modal) {
        languageWindowShown = true;
        modal->close();
    });
    start();
    runStartup();

    EXPECT_FALSE(languageWindowShown);
    // The stored language name maps to a file of that name under languages in the program's
    // directory.
    EXPECT_EQ(languageFile()->filePath(), programDir.filePath(QStringLiteral("languages/Polski.ini")));
    EXPECT_EQ(TheMainWindow->trayOpenAction->text(), QStringLiteral("Otwórz"));
    // The wrongly typed refresh yields one error naming it and falls back to the 60 second
    // default. text-size and on top, stored with the right types, still take effect.
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("Invalid data type for 'refresh'")});
    EXPECT_EQ(inForce().upload.refreshSeconds, 60);
    EXPECT_EQ(inForce().text.size, 20);
    EXPECT_TRUE(TheMainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(TheMainWindow->serverWindowHeight(),
              562); // the designed 328, the rows added to it and the log view's room
}

TEST_F(StartupTest, TheStoredDriverIsOpenedAtStartAndAMissingDeviceIsReported) {
    // A stored Driver of 0 with no DriverId opens the test pattern at startup, without starting
    // the live picture.
    storeLanguage(QStringLiteral("English"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeInteger(QStringLiteral("Driver"), 0);
    start();
    runStartup();
    EXPECT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
    EXPECT_FALSE(TheMainWindow->cameraView->isPreviewing());
    EXPECT_TRUE(errors.messages.isEmpty());
    // The windows are dropped so that start() can build the program again on the same store.
    windows.reset();

    // The stored device is nowhere now: nothing opens, and the user is told.
    store.writeString(QStringLiteral("DriverId"), QStringLiteral("USB camera@usb-0000:00:14.0-1"));
    start();
    runStartup();
    EXPECT_FALSE(TheMainWindow->cameraView->isDriverOpen());
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("No capture driver selected.")});
}

TEST_F(StartupTest, TheStoredDisplaySettingsReachTheLivePicture) {
    storeLanguage(QStringLiteral("English"));
    // Each case stores the fit and proportions switches and a frame rate, along with the preview
    // rate the camera view should then report. 12 is passed through as it is.
    const struct {
        bool fit;
        bool keepProportions;
        qint32 frameRate;
        quint16 previewRate;
    } cases[] = {{true, false, 12, 12}, {false, true, 0, 30}}; // 0 is kept, not applied: the control's own rate
    for (const auto& c : cases) {
        // The trace names the frame rate, so a failure shows which case it came from.
        SCOPED_TRACE(c.frameRate);
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        store.writeBool(QStringLiteral("fit"), c.fit);
        store.writeBool(QStringLiteral("scaleprop"), c.keepProportions);
        store.writeInteger(QStringLiteral("framerate"), c.frameRate);
        // The program is rebuilt for each case, so each startup reads that case's stored values.
        windows.reset();
        start();
        runStartup();
        EXPECT_EQ(TheMainWindow->cameraView->scalesToWindow(), c.fit);
        EXPECT_EQ(TheMainWindow->cameraView->keepsProportions(), c.keepProportions);
        EXPECT_EQ(TheMainWindow->cameraView->previewRate(), c.previewRate);
    }
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(StartupTest, ThePreviewButtonChoosesASourceFirstAndTogglesTheLivePicture) {
    // With no driver stored, toggling the live picture first shows the source window. Choosing the
    // test pattern opens it, starts the picture and stores it as Driver 0 with DriverId
    // test-pattern.
    storeLanguage(QStringLiteral("English"));
    start();
    runStartup();
    QStringList offered;
    int selectedBefore = 0;
    test::whenModalShown(&watches, [&](QWidget* modal) {
        auto* source = static_cast<SourceWindow*>(modal);
        for (int i = 0; i < source->cameraChoice->count(); ++i) {
            offered << source->cameraChoice->itemText(i);
        }
        selectedBefore = source->cameraChoice->currentIndex();
        source->cameraChoice->setCurrentIndex(0);
        source->chooseButton->click();
    });
    TheMainWindow->toggleLivePicture();
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(offered[0], QStringLiteral("Test pattern (built in)"));
    EXPECT_EQ(selectedBefore, 0); // no driver before: the test pattern is marked, so Enter opens it
    EXPECT_TRUE(TheMainWindow->cameraView->isPreviewing());
    EXPECT_EQ(TheMainWindow->livePictureButton->text(), QStringLiteral("Stop"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readInteger(QStringLiteral("Driver")), 0);
    EXPECT_EQ(store.readString(QStringLiteral("DriverId")), QStringLiteral("test-pattern"));

    TheMainWindow->toggleLivePicture(); // open now: no source window
    EXPECT_FALSE(TheMainWindow->cameraView->isPreviewing());
    EXPECT_EQ(TheMainWindow->livePictureButton->text(), QStringLiteral("Show picture"));

    // Cancel in the source window leaves the same driver open and the live picture on.
    TheMainWindow->toggleLivePicture();
    test::whenModalShown(&watches, [&](QWidget* modal) { static_cast<SourceWindow*>(modal)->cancelButton->click(); });
    TheMainWindow->chooseSource();
    EXPECT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
    EXPECT_TRUE(TheMainWindow->cameraView->isPreviewing());
    EXPECT_EQ(TheMainWindow->cameraView->driverIndex(), 0);
}

// startsInTray is true only when the argument right after the program name is exactly /tray. Case
// matters and later arguments are ignored. /tray in another position, or no argument at all, gives
// false.
TEST(StartsInTray, OnlyForExactlyTheFirstArgument) {
    const std::pair<QStringList, bool> cases[] = {
        {{QStringLiteral("prog"), QStringLiteral("/tray")}, true},
        {{QStringLiteral("prog"), QStringLiteral("/tray"), QStringLiteral("more")}, true},
        {{QStringLiteral("prog"), QStringLiteral("/TRAY")}, false},
        {{QStringLiteral("prog"), QStringLiteral("-x"), QStringLiteral("/tray")}, false},
        {{QStringLiteral("prog")}, false},
    };
    for (const auto& [arguments, inTray] : cases) {
        EXPECT_EQ(startsInTray(arguments), inTray) << arguments.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(StartupTest, UploadingAtStartShowsStopAndTheCountdown) {
    // autorun ftp starts uploading at startup with a 30 second refresh. The switch then reads
    // Stop, the status label shows, and the upload timer runs until toggleUploading stops it.
    storeLanguage(QStringLiteral("English"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeBool(QStringLiteral("autorun ftp"), true);
    store.writeInteger(QStringLiteral("refresh"), 30);
    start();
    runStartup();
    EXPECT_EQ(TheMainWindow->uploadSwitchAction->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(TheMainWindow->statusLabel->isVisible());
    EXPECT_TRUE(TheMainWindow->uploadTimer->isActive());
    EXPECT_EQ(inForce().upload.refreshSeconds, 30);
    TheMainWindow->toggleUploading();
    EXPECT_FALSE(TheMainWindow->uploadTimer->isActive());
}

TEST_F(StartupTest, WithoutANotificationAreaTheTraySwitchStillShowsTheWindow) {
    // The tray argument asks to start hidden. Stopping startupTimer keeps it from firing during
    // the test.
    start({QStringLiteral("skyloupe-uploader"), QStringLiteral("/tray")});
    TheMainWindow->startupTimer->stop();
    ASSERT_FALSE(MainWindow::hasNotificationArea()); // the offscreen platform has no notification area
    // Without a notification area the window is shown despite /tray.
    EXPECT_TRUE(TheMainWindow->isVisible());
    TheMainWindow->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(TheMainWindow->isVisible()); // minimised, not hidden
}

// The texts of every window against the designed table, written out here, with a language file
// whose values repeat their keys: a row that sets the wrong key, or a text that no row sets, shows.
TEST_F(StartupTest, ApplyLanguageSetsEachDesignedTextFromItsKey) {
    // Each row names a window and a control by object name, as programWindow and findChild look
    // them up, along with the key whose text should appear there.
    struct Row {
        const char* window;
        const char* control; // empty: the window's title
        const char* key;
        int tab; // of a tab control or a list, else -1
    };
    // Keys such as Setting, Cancel and Save appear in more than one row. The file repeats their
    // lines, and each control must still show its own key.
    const Row rows[] = {
        {"Form1", "mn_software", "Software", -1},
        {"Form1", "mn_ssetting", "Setting", -1},
        {"Form1", "mn_sexit", "Exit", -1},
        {"Form1", "mn_image", "Image", -1},
        {"Form1", "mn_isave", "SaveAs", -1},
        {"Form1", "mn_icopy", "CopyToClipboard", -1},
        {"Form1", "mn_isetting", "Setting", -1},
        {"Form1", "mn_isource", "Source", -1},
        {"Form1", "mn_iformat", "Format", -1},
        {"Form1", "mn_ipreferences", "Properties", -1},
        {"Form1", "mn_frun", "Run", -1},
        {"Form1", "mn_fsetting", "Setting", -1},
        {"Form1", "mn_directory", "DirectoryCams", -1},
        {"Form1", "mn_dsearch", "Search", -1},
        {"Form1", "mn_dbrowse", "Browse", -1},
        {"Form1", "mn_dboards", "Boards", -1},
        {"Form1", "mn_about", "About", -1},
        {"Form1", "mn_help", "Help", -1},
        {"Form1", "mn_manual", "Manual", -1},
        {"Form1", "mnp_open", "Open", -1},
        {"Form1", "mnp_exit", "Exit", -1},
        {"Form1", "BPreview", "ShowImage", -1},
        {"Form1", "BSource", "SelectSource", -1},
        {"Form1", "CFTP", "FTPUpload", -1},
        {"FAbout", "", "About", -1},
        {"FHelp", "", "Manual", -1},
        {"FPodglad", "", "Preview", -1},
        {"FSource", "", "Source", -1},
        {"FSource", "bSelect", "Choose", -1},
        {"FSource", "bCancel", "Cancel", -1},
        {"FSource", "bAddNetwork", "AddNetworkCamera", -1},
        {"FSource", "bRemove", "Remove", -1},
        {"FUstawienia", "", "ImageSettings", -1},
        {"FUstawienia", "GJpg", "CompressionJPG", -1},
        {"FUstawienia", "CSmooth", "Smoothing", -1},
        {"FUstawienia", "CProgress", "Progressive", -1},
        {"FUstawienia", "GEffects", "Effects", -1},
        {"FUstawienia", "CGray", "Greyscale", -1},
        {"FUstawienia", "CInvert", "Negative", -1},
        {"FUstawienia", "CResize", "Resize", -1},
        {"FUstawienia", "lWidth", "Width", -1},
        {"FUstawienia", "lHeight", "Height", -1},
        {"FUstawienia", "lList", "ChooseFromList", -1},
        {"FUstawienia", "Karty", "Date", 0},
        {"FUstawienia", "Karty", "Text", 1},
        {"FUstawienia", "ChEnabled", "Enabled", -1},
        {"FUstawienia", "lPosition", "Position", -1},
        {"FUstawienia", "lMargin", "Margin", -1},
        {"FUstawienia", "lColor", "Color", -1},
        {"FUstawienia", "lSize", "Size", -1},
        {"FUstawienia", "lFont", "Font", -1},
        {"FUstawienia", "bSave", "Save", -1},
        {"FUstawienia", "bCancel", "Cancel", -1},
        {"FUstawienia", "bPreview", "Preview", -1},
        {"FUstawieniaP", "", "SettingSoftware", -1},
        {"FUstawieniaP", "GImage", "DisplayImage", -1},
        {"FUstawieniaP", "CFit", "ScaleImage", -1},
        {"FUstawieniaP", "CProp", "Proportional", -1},
        {"FUstawieniaP", "lRefresh", "Refresh", -1},
        {"FUstawieniaP", "GSoftware", "Software", -1},
        {"FUstawieniaP", "CAutoRun", "AutoStart", -1},
        {"FUstawieniaP", "CAutoRunFTP", "AutoFTP", -1},
        {"FUstawieniaP", "COnTop", "OnTop", -1},
        {"FUstawieniaP", "bCancel", "Cancel", -1},
        {"FUstawieniaP", "bSave", "Save", -1},
        {"FUstawieniaP", "bLanguage", "ChangeLang", -1},
        {"UstawieniaFTP", "", "FTPUpload", -1},
        {"UstawieniaFTP", "GServer", "Server", -1},
        {"UstawieniaFTP", "lHost", "Host", -1},
        {"UstawieniaFTP", "lUser", "User", -1},
        {"UstawieniaFTP", "lPassword", "Password", -1},
        {"UstawieniaFTP", "lDirectory", "Directory", -1},
        {"UstawieniaFTP", "CPasywny", "Passive", -1},
        {"UstawieniaFTP", "CRozlacz", "AutoLogout", -1},
        {"UstawieniaFTP", "GSetting", "Setting", -1},
        {"UstawieniaFTP", "lFileName", "FileName", -1},
        {"UstawieniaFTP", "lRefresh", "RefreshImage", -1},
        {"UstawieniaFTP", "CSaveImage", "SaveToFile", -1},
        {"UstawieniaFTP", "lSecond", "Second", -1},
        {"UstawieniaFTP", "bCancel", "Cancel", -1},
        {"UstawieniaFTP", "bSave", "Save", -1},
        {"UstawieniaFTP", "bTest", "TestConnection", -1},
        // Texts of controls added to the designed windows.
        {"FUstawienia", "ChOutline", "Outline", -1},
        {"FUstawieniaP", "CKeepTrying", "KeepTrying", -1},
        {"FUstawieniaP", "CAskQuit", "AskBeforeQuitting", -1},
        {"FUstawieniaP", "GActiveHours", "ActiveHours", -1},
        {"FUstawieniaP", "lActiveFrom", "ActiveFrom", -1},
        {"FUstawieniaP", "lActiveTo", "ActiveTo", -1},
        {"FUstawieniaP", "CDay1", "DayMon", -1},
        {"FUstawieniaP", "CDay2", "DayTue", -1},
        {"FUstawieniaP", "CDay3", "DayWed", -1},
        {"FUstawieniaP", "CDay4", "DayThu", -1},
        {"FUstawieniaP", "CDay5", "DayFri", -1},
        {"FUstawieniaP", "CDay6", "DaySat", -1},
        {"FUstawieniaP", "CDay7", "DaySun", -1},
        {"FUstawieniaP", "lSun", "SunSchedule", -1},
        {"FUstawieniaP", "CSunSchedule", "SunIgnored", 0},
        {"FUstawieniaP", "CSunSchedule", "SunUp", 1},
        {"FUstawieniaP", "CSunSchedule", "SunDown", 2},
        {"FUstawieniaP", "lSunOffset", "SunOffset", -1},
        {"FUstawieniaP", "lSunOffsetMinutes", "Minutes", -1},
        {"FUstawieniaP", "lLatitude", "Latitude", -1},
        {"FUstawieniaP", "lLongitude", "Longitude", -1},
        {"FUstawieniaP", "GTimelapse", "Timelapse", -1},
        {"FUstawieniaP", "CTimelapseDaily", "TimelapseDaily", -1},
        {"FUstawieniaP", "CTimelapseUpload", "TimelapseUpload", -1},
        {"UstawieniaFTP", "CSafePublish", "SafePublish", -1},
        {"UstawieniaFTP", "lTls", "Encryption", -1},
        {"UstawieniaFTP", "CTls", "TlsNone", 0},
        {"UstawieniaFTP", "CTls", "TlsExplicit", 1},
        {"UstawieniaFTP", "CTls", "TlsImplicit", 2},
        {"UstawieniaFTP", "lFingerprint", "Fingerprint", -1},
        {"UstawieniaFTP", "lProtocol", "Protocol", -1},
        {"UstawieniaFTP", "CProtocol", "ProtocolFolder", 2},
        {"UstawieniaFTP", "lKeyFile", "KeyFile", -1},
        {"UstawieniaFTP", "lKeyPassphrase", "KeyPassphrase", -1},
        {"UstawieniaFTP", "lKeepCopies", "KeepCopies", -1},
        {"UstawieniaFTP", "lKeepDays", "KeepDays", -1},
        {"UstawieniaFTP", "lKeepMegabytes", "KeepMegabytes", -1},
        {"UstawieniaFTP", "lCopyNames", "CopyNames", -1},
        {"UstawieniaFTP", "CCopyNames", "CopyNamesLocale", 0},
        {"UstawieniaFTP", "CCopyNames", "CopyNamesSortable", 1},
        {"UstawieniaFTP", "lPublicAddress", "PublicAddress", -1},
        {"UstawieniaFTP", "lHealthAddress", "HealthAddress", -1},
    };
    start();
    // Stopping startupTimer keeps it from firing while the texts are applied and checked.
    TheMainWindow->startupTimer->stop();
    // Each key is written as its own value, for example Setting=Setting, so the text a control
    // shows names the key that set it.
    QByteArray file = "[language]\n";
    for (const Row& row : rows) {
        file += QByteArray(row.key) + '=' + row.key + '\n';
    }
    const QString path = programDir.filePath(QStringLiteral("languages/Keys.ini"));
    test::writeFile(path, file);
    TheMainWindow->applyLanguageFile(path);

    // Reads the text a row targets: the window's title when control is empty, otherwise a menu's
    // title, an action's text, a tab's or combo box item's text at row.tab, a button's or label's
    // text, or a group box's title.
    const auto shownText = [](const Row& row) -> QString {
        QWidget* window = programWindow(QString::fromUtf8(row.window));
        if (!window) {
            // Placeholder texts make a missing window or control fail the comparison with its
            // name, instead of being looked into further.
            return QStringLiteral("<no window>");
        }
        // An empty control string, whose first character is the terminator, selects the window's
        // title.
        if (!*row.control) {
            return window->windowTitle();
        }
        QObject* control = window->findChild<QObject*>(QString::fromUtf8(row.control));
        if (auto* menu = qobject_cast<QMenu*>(control)) {
            return menu->title();
        }
        if (auto* action = qobject_cast<QAction*>(control)) {
            return action->text();
        }
        if (auto* tabs = qobject_cast<QTabWidget*>(control)) {
            return tabs->tabText(row.tab);
        }
        if (auto* list = qobject_cast<QComboBox*>(control)) {
            return list->itemText(row.tab);
        }
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            return button->text();
        }
        if (auto* label = qobject_cast<QLabel*>(control)) {
            return label->text();
        }
        if (auto* group = qobject_cast<QGroupBox*>(control)) {
            return group->title();
        }
        return QStringLiteral("<no control>");
    };
    for (const Row& row : rows) {
        EXPECT_EQ(shownText(row), QString::fromUtf8(row.key)) << row.window << "." << row.control << " " << row.tab;
    }
    // Every row matching is not enough on its own. Equal counts also show that the program has no
    // interface text beyond these rows.
    EXPECT_EQ(interfaceTexts().size(), std::size(rows));
}

TEST_F(StartupTest, ApplyLanguageSetsEveryTextAndEmptiesThoseTheFileLacks) {
    start();
    TheMainWindow->startupTimer->stop();
    // Every interface text must resolve to a control. A file holding only Open and About then
    // shows that applying it sets those texts and clears each text whose key is missing, instead
    // of keeping the old value.
    for (const InterfaceText& row : interfaceTexts()) {
        EXPECT_NE(interfaceTextTarget(row), nullptr) << row.window << "." << row.control;
    }
    const QString partial = programDir.filePath(QStringLiteral("languages/Partial.ini"));
    test::writeFile(partial, "[language]\nOpen=Open it\nAbout=About us\n");
    TheMainWindow->applyLanguageFile(partial);
    EXPECT_EQ(TheMainWindow->trayOpenAction->text(), QStringLiteral("Open it"));
    // Exit is missing from the file, so both exit actions end up empty.
    EXPECT_EQ(TheMainWindow->trayExitAction->text(), QString());
    EXPECT_EQ(TheMainWindow->exitAction->text(), QString());
    // About sets FAbout's title, while FUstawieniaP's title, whose key is not in the file, ends up
    // empty.
    EXPECT_EQ(programWindow(QStringLiteral("FAbout"))->windowTitle(), QStringLiteral("About us"));
    EXPECT_EQ(programWindow(QStringLiteral("FUstawieniaP"))->windowTitle(), QString());
}

} // namespace
} // namespace skyloupe
