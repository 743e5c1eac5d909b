#include "core/app_paths.h"
#include "core/languages.h"
#include "core/settings_store.h"
#include "core/zmienne.h"
#include "gui/Unit1.h"
#include "gui/Videocap.h"
#include "gui/application.h"
#include "gui/apply_language.h"
#include "gui/frm_jezyk.h"
#include "gui/frm_ustaw_ftp.h"
#include "gui/frm_zrodlo.h"
#include "gui/program_fixture.h"
#include "gui/program_windows.h"
#include "test_support.h"
#include "ui_support.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

namespace skyloupe {
namespace {

using StartupTest = ProgramTest;

TEST_F(StartupTest, FirstStartAsksForTheLanguageBeforeAnythingElse) {
    start();
    QWidget* shown = nullptr;
    QString exitTextMeanwhile;
    test::whenModalShown(&watches, [&](QWidget* modal) {
        shown = modal;
        exitTextMeanwhile = Form1->mn_sexit->text();
        auto* language = static_cast<TFLanguage*>(modal);
        language->LLang->setCurrentRow(0); // "English"
        language->bTest->click();
    });
    runStartup();

    EXPECT_EQ(shown, static_cast<QWidget*>(FLanguage));
    EXPECT_EQ(exitTextMeanwhile, QStringLiteral("Zakończ")); // nothing was applied before the choice
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readString(QStringLiteral("language")), QStringLiteral("English"));
    EXPECT_EQ(Form1->mn_sexit->text(), QStringLiteral("Exit"));
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("SkyloupeWeb - Image Uploader"));
    EXPECT_FALSE(Form1->windowIcon().pixmap(32).isNull());
    EXPECT_TRUE(Form1->isVisible());
    // Every setting has its default, and the FTP settings window was realised out of sight.
    EXPECT_EQ(FtpOptions.refreshSeconds, 60);
    EXPECT_EQ(TextStyle.Size, 8);
    EXPECT_EQ(DateStyle.Color, 0x00FFFF);
    EXPECT_EQ(FtpWindowHeight, 328);
    EXPECT_FALSE(UstawieniaFTP->isVisible());
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(StartupTest, NoLanguageChosenEndsTheProgramLeavingAnEmptyKey) {
    start();
    test::whenModalShown(&watches, [](QWidget* modal) { modal->close(); });
    EXPECT_EQ(runUntilProgramEnds(), 0);
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_EQ(TextStyle.Size, 0); // no setting was loaded
    EXPECT_TRUE(test::readFile(home.settingsFile())
                    .endsWith("[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]\n"));
}

TEST_F(StartupTest, AStoredLanguageGoesStraightOnAndABadValueStopsNothing) {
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
    EXPECT_EQ(LanguageTexts()->filePath(), programDir.filePath(QStringLiteral("languages/Polski.ini")));
    EXPECT_EQ(Form1->mnp_open->text(), QStringLiteral("Otwórz"));
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("Invalid data type for 'refresh'")});
    EXPECT_EQ(FtpOptions.refreshSeconds, 60);
    EXPECT_EQ(TextStyle.Size, 20);
    EXPECT_TRUE(Form1->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(FtpWindowHeight, 328);
}

TEST_F(StartupTest, TheStoredDriverIsOpenedAtStartAndAMissingDeviceIsReported) {
    storeLanguage(QStringLiteral("English"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeInteger(QStringLiteral("Driver"), 0);
    start();
    runStartup();
    EXPECT_TRUE(Form1->VideoCap1->DriverOpen());
    EXPECT_FALSE(Form1->VideoCap1->VideoPreview());
    EXPECT_TRUE(errors.messages.isEmpty());
    windows.reset();

    // The stored device is nowhere now: nothing opens, and the user is told.
    store.writeString(QStringLiteral("DriverId"), QStringLiteral("USB camera@usb-0000:00:14.0-1"));
    start();
    runStartup();
    EXPECT_FALSE(Form1->VideoCap1->DriverOpen());
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("No capture driver selected.")});
}

TEST_F(StartupTest, TheStoredDisplaySettingsReachTheLivePicture) {
    storeLanguage(QStringLiteral("English"));
    const struct {
        bool fit;
        bool keepProportions;
        qint32 frameRate;
        quint16 previewRate;
    } cases[] = {{true, false, 12, 12}, {false, true, 0, 30}}; // 0 is kept, not applied: the control's own rate
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameRate);
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        store.writeBool(QStringLiteral("fit"), c.fit);
        store.writeBool(QStringLiteral("scaleprop"), c.keepProportions);
        store.writeInteger(QStringLiteral("framerate"), c.frameRate);
        windows.reset();
        start();
        runStartup();
        EXPECT_EQ(Form1->VideoCap1->PreviewScaleToWindow(), c.fit);
        EXPECT_EQ(Form1->VideoCap1->PreviewScaleProportional(), c.keepProportions);
        EXPECT_EQ(Form1->VideoCap1->PreviewRate(), c.previewRate);
    }
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(StartupTest, ThePreviewButtonChoosesASourceFirstAndTogglesTheLivePicture) {
    storeLanguage(QStringLiteral("English"));
    start();
    runStartup();
    QStringList offered;
    int selectedBefore = 0;
    test::whenModalShown(&watches, [&](QWidget* modal) {
        auto* source = static_cast<TFSource*>(modal);
        for (int i = 0; i < source->CSelect->count(); ++i) {
            offered << source->CSelect->itemText(i);
        }
        selectedBefore = source->CSelect->currentIndex();
        source->CSelect->setCurrentIndex(0);
        source->bSelect->click();
    });
    Form1->BPreviewClick();
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(offered[0], QStringLiteral("Test pattern (built in)"));
    EXPECT_EQ(selectedBefore, -1); // no driver before
    EXPECT_TRUE(Form1->VideoCap1->VideoPreview());
    EXPECT_EQ(Form1->BPreview->text(), QStringLiteral("Stop"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readInteger(QStringLiteral("Driver")), 0);
    EXPECT_EQ(store.readString(QStringLiteral("DriverId")), QStringLiteral("test-pattern"));

    Form1->BPreviewClick(); // open now: no source window
    EXPECT_FALSE(Form1->VideoCap1->VideoPreview());
    EXPECT_EQ(Form1->BPreview->text(), QStringLiteral("Show picture"));

    // Cancel in the source window leaves the same driver open and the live picture on.
    Form1->BPreviewClick();
    test::whenModalShown(&watches, [&](QWidget* modal) { static_cast<TFSource*>(modal)->bCancel->click(); });
    Form1->BSourceClick();
    EXPECT_TRUE(Form1->VideoCap1->DriverOpen());
    EXPECT_TRUE(Form1->VideoCap1->VideoPreview());
    EXPECT_EQ(Form1->VideoCap1->DriverIndex(), 0);
}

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
    storeLanguage(QStringLiteral("English"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeBool(QStringLiteral("autorun ftp"), true);
    store.writeInteger(QStringLiteral("refresh"), 30);
    start();
    runStartup();
    EXPECT_EQ(Form1->mn_frun->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(Form1->LPozostalo->isVisible());
    EXPECT_TRUE(Form1->TUpload->isActive());
    EXPECT_EQ(UploadInterval, 30);
    Form1->mn_frunClick();
    EXPECT_FALSE(Form1->TUpload->isActive());
}

TEST_F(StartupTest, WithoutANotificationAreaTheTraySwitchStillShowsTheWindow) {
    start({QStringLiteral("skyloupe-uploader"), QStringLiteral("/tray")});
    Form1->TStart->stop();
    ASSERT_FALSE(TForm1::hasNotificationArea()); // the offscreen platform has no notification area
    EXPECT_TRUE(Form1->isVisible());
    Form1->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form1->isVisible()); // minimised, not hidden
}

TEST_F(StartupTest, ApplyLanguageSetsEveryTextAndEmptiesThoseTheFileLacks) {
    start();
    Form1->TStart->stop();
    for (const InterfaceText& row : interfaceTexts()) {
        EXPECT_NE(interfaceTextTarget(row), nullptr) << row.window << "." << row.control;
    }
    const QString partial = programDir.filePath(QStringLiteral("languages/Partial.ini"));
    test::writeFile(partial, "[language]\nOpen=Open it\nAbout=About us\n");
    Form1->ApplyLanguage(partial);
    EXPECT_EQ(Form1->mnp_open->text(), QStringLiteral("Open it"));
    EXPECT_EQ(Form1->mnp_exit->text(), QString());
    EXPECT_EQ(Form1->mn_sexit->text(), QString());
    EXPECT_EQ(programWindow(QStringLiteral("FAbout"))->windowTitle(), QStringLiteral("About us"));
    EXPECT_EQ(programWindow(QStringLiteral("FUstawieniaP"))->windowTitle(), QString());
}

} // namespace
} // namespace skyloupe
