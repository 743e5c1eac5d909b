/*
 * Drives the program settings window, the language window, the about window and the manual window
 * through the real main window on the offscreen platform, each test starting the program in
 * English through the fixture. The settings window is shown modally from a main-window menu
 * action, so tests pass their checks to withSettingsWindow, which runs them while the dialog is up
 * and cancels it if the steps left it open. Results are checked in three places: on the live
 * camera view, in the settings in force, and in the values read back from the settings store. The
 * schedule test puts its changes back in force before it ends.
 */
#include "core/settings_store.h"
#include "gui/about_window.h"
#include "gui/camera_view.h"
#include "gui/language_window.h"
#include "gui/manual_window.h"
#include "gui/opened_addresses.h"
#include "gui/program_fixture.h"
#include "gui/program_settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// Adds to the whole-program fixture a way to run steps inside the modal settings window, and the
// path of the autostart entry in the temporary home.
class ProgramSettingsWindowTest : public ProgramTest {
protected:
    // Runs `steps` while the program settings window is shown modally, as F2 shows it.
    void withSettingsWindow(const std::function<void(ProgramSettingsWindow&)>& steps) {
        // The watch is set before the action is triggered: the modal dialog runs its own event
        // loop until it closes, so the steps can only run from inside that loop.
        test::whenModalShown(&watches, [&](QWidget* modal) {
            // Only the program settings window is expected here; any other modal fails the test
            // before the steps run.
            ASSERT_EQ(modal, TheProgramSettingsWindow);
            steps(*TheProgramSettingsWindow);
            // Steps that ended with Save, Cancel or a language change have already hidden the
            // window; otherwise Cancel ends the modal loop so that the trigger below can return.
            if (TheProgramSettingsWindow->isVisible()) {
                TheProgramSettingsWindow->cancelButton->click();
            }
        });
        // The same menu action the main window offers; with the window shown modally, this returns
        // once the dialog has closed.
        TheMainWindow->findChild<QAction*>(QStringLiteral("mn_ssetting"))->trigger();
    }

    // Save writes this file when start at log-on is checked and removes it when it is not.
    QString autostartEntry() const {
        return home.path() + QStringLiteral("/config/autostart/skyloupe-uploader.desktop");
    }
};

// The display settings show on the live picture while they are edited; Cancel drops the draft and
// the live picture takes the settings in force again.
TEST_F(ProgramSettingsWindowTest, DisplaySettingsShowOnTheLivePictureAtOnceAndCancelDropsThem) {
    startInEnglish();
    // The live picture, which previews the draft while the window is open.
    CameraView& capture = *TheMainWindow->cameraView;
    withSettingsWindow([&](ProgramSettingsWindow& window) {
        // Keep proportions only applies while the picture scales to the window, so it is disabled
        // while scaling is off.
        EXPECT_FALSE(window.keepProportionsCheck->isEnabled());
        window.scaleToWindowCheck->click();
        EXPECT_TRUE(capture.scalesToWindow());
        EXPECT_TRUE(window.keepProportionsCheck->isEnabled());
        window.keepProportionsCheck->click();
        EXPECT_TRUE(capture.keepsProportions());

        const struct {
            int value;
            int rateInForce;
        } rates[] = {{10, 10}, {30, 30}, {0, 30}};
        for (const auto& [value, rateInForce] : rates) {
            window.frameRateEdit->setValue(value);
            EXPECT_EQ(capture.previewRate(), rateInForce) << value;
        }
        // Turning scaling off disables keep proportions again. Turning it back on before Cancel
        // means Cancel has a changed draft to throw away.
        window.scaleToWindowCheck->click();
        EXPECT_FALSE(capture.scalesToWindow());
        EXPECT_FALSE(window.keepProportionsCheck->isEnabled());
        window.scaleToWindowCheck->click();
        window.cancelButton->click();
    });
    EXPECT_FALSE(capture.scalesToWindow()); // the settings in force again
    EXPECT_FALSE(capture.keepsProportions());
    EXPECT_FALSE(inForce().program.scaleToWindow);
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_FALSE(store.valueExists(QStringLiteral("fit"))); // nothing stored
    withSettingsWindow([](ProgramSettingsWindow& window) {
        EXPECT_FALSE(window.scaleToWindowCheck->isChecked()); // the next opening shows the states in force
        EXPECT_EQ(window.frameRateEdit->value(), inForce().program.frameRate);
    });
}

TEST_F(ProgramSettingsWindowTest, SaveStoresTheSixValuesSetsOnTopAndWritesOrRemovesTheAutostartEntry) {
    startInEnglish();
    // Changing window flags can hide a top-level window and place it again, so the position is
    // kept to check that Save leaves it where it was.
    const QPoint place = TheMainWindow->pos();
    withSettingsWindow([](ProgramSettingsWindow& window) {
        window.scaleToWindowCheck->click();
        window.frameRateEdit->setValue(12);
        window.startAtLogOnCheck->click();
        window.uploadAtStartCheck->click();
        window.alwaysOnTopCheck->click();
        window.saveButton->click();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result(), QDialog::Accepted);
    });
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    const struct {
        const char* name;
        int value;
    } stored[] = {{"fit", 1}, {"scaleprop", 0}, {"autorun", 1}, {"autorun ftp", 1}, {"on top", 1}, {"framerate", 12}};
    for (const auto& [name, value] : stored) {
        EXPECT_EQ(store.readInteger(QString::fromUtf8(name)), value) << name;
    }
    EXPECT_TRUE(TheMainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(TheMainWindow->isVisible());
    EXPECT_EQ(TheMainWindow->pos(), place);
    const QByteArray entry = test::readFile(autostartEntry());
    // The entry must start this very executable with the /tray argument, as a whole line of its
    // own.
    EXPECT_TRUE(entry.contains("\nExec=" + QFile::encodeName(QCoreApplication::applicationFilePath()) + " /tray\n"))
        << entry.toStdString();

    // The window opens with the states now in force, so clicking the two checks again turns them
    // off.
    withSettingsWindow([](ProgramSettingsWindow& window) {
        window.startAtLogOnCheck->click();
        window.alwaysOnTopCheck->click();
        window.saveButton->click();
    });
    EXPECT_FALSE(QFile::exists(autostartEntry()));
    EXPECT_FALSE(TheMainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(TheMainWindow->isVisible());
    // Neither Save may have raised an error box.
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

// The schedule's and the time-lapse's controls edit the draft, which the cycle never sees before
// Save; the line under the place follows the place as it is typed; Save stores them all and puts
// them in force.
TEST_F(ProgramSettingsWindowTest, TheActiveHoursAndTheTimelapseAreEditedInTheDraftAndStored) {
    startInEnglish();
    // putInForce does not write to the store, so this folder never reaches the stored values
    // checked below.
    putInForce([&](Settings& s) { s.upload.imagesDirectory = home.path(); }); // the video's pictures
    withSettingsWindow([](ProgramSettingsWindow& window) {
        EXPECT_FALSE(window.timelapseAtEdit->isEnabled());
        window.activeFromEdit->setTime(QTime(22, 0));
        window.activeToEdit->setTime(QTime(6, 30));
        // The days form a bit mask. As the expected 0x1F shows, clearing checks 5 and 6 leaves
        // only bits 0 to 4 set.
        window.dayChecks[5]->click(); // Saturday and Sunday off
        window.dayChecks[6]->click();
        window.sunScheduleChoice->setCurrentIndex(ActiveHours::SunDown);
        window.sunOffsetEdit->setValue(-15);
        window.latitudeEdit->setValue(69.5);
        window.longitudeEdit->setValue(19.0);
        EXPECT_EQ(window.draft().program.activeHours,
                  (ActiveHours{22 * 60, 6 * 60 + 30, 0x1F, ActiveHours::SunDown, 69500000, 19000000, -15}));
        // The settings in force stay at their defaults until Save.
        EXPECT_EQ(inForce().program.activeHours, ActiveHours{});
        EXPECT_TRUE(window.sunTodayLabel->text().startsWith(QStringLiteral("Today: ")))
            << window.sunTodayLabel->text().toStdString();
        // Near the pole in winter and summer the line says so instead of giving times.
        const int month = QDate::currentDate().month();
        // Checked only in December and June, the months in which 69.5 degrees north has polar
        // night or midnight sun throughout.
        if (month == 12 || month == 6) {
            EXPECT_TRUE(window.sunTodayLabel->text().contains(QStringLiteral("polar")));
        }
        window.dailyTimelapseCheck->click();
        EXPECT_TRUE(window.timelapseAtEdit->isEnabled());
        window.timelapseAtEdit->setTime(QTime(1, 30));
        window.timelapseUploadCheck->click();
        // The time-lapse time is also held in minutes: 1:30 gives 90.
        EXPECT_EQ(window.draft().program.dailyTimelapse, (DailyTimelapse{true, 90, true}));
        EXPECT_EQ(inForce().program.dailyTimelapse, DailyTimelapse{});
        window.saveButton->click();
    });
    EXPECT_EQ(inForce().program.dailyTimelapse, (DailyTimelapse{true, 90, true}));
    EXPECT_EQ(inForce().program.activeHours.days, 0x1F);
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    const struct {
        const char* name;
        int value;
    } stored[] = {{"active from", 22 * 60}, {"active to", 6 * 60 + 30}, {"active days", 0x1F}, {"sun schedule", 2},
                  {"latitude", 69500000},   {"longitude", 19000000},    {"sun offset", -15},   {"timelapse daily", 1},
                  {"timelapse at", 90},     {"timelapse upload", 1}};
    for (const auto& [name, value] : stored) {
        EXPECT_EQ(store.readInteger(QString::fromUtf8(name)), value) << name;
    }
    // Puts the defaults back in force without storing them, so the rest of the program no longer
    // runs on the schedule and time-lapse set here.
    putInForce([&](Settings& s) {
        s.program.activeHours = {};
        s.program.dailyTimelapse = {};
    });
}

// Choosing Polish in the language window opened from the settings window closes the settings
// window as Rejected. The main, settings and about windows are already translated when the outer
// steps return.
TEST_F(ProgramSettingsWindowTest, ChangeLanguageClosesTheWindowAndRenamesEveryWindowAtOnce) {
    startInEnglish();
    EXPECT_EQ(TheMainWindow->serverSettingsButton->text(), QStringLiteral("FTP settings"));
    withSettingsWindow([this](ProgramSettingsWindow& window) {
        // A second watch for the nested modal. The language window opens inside the settings
        // window's modal loop, so these steps run while both windows are up.
        test::whenModalShown(&watches, [](QWidget* modal) {
            ASSERT_EQ(modal, TheLanguageWindow);
            const QList<QListWidgetItem*> polish =
                TheLanguageWindow->languageList->findItems(QStringLiteral("Polski"), Qt::MatchExactly);
            ASSERT_EQ(polish.size(), 1);
            TheLanguageWindow->languageList->setCurrentItem(polish.first());
            TheLanguageWindow->okButton->click();
        });
        window.languageButton->click();
        // The settings window is already hidden here, so withSettingsWindow does not click Cancel.
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result(), QDialog::Rejected);
    });
    // The Polish texts come from the Polski.ini that SetUp copied into the program folder.
    EXPECT_EQ(TheMainWindow->serverSettingsButton->text(), QStringLiteral("Ustawienia FTP"));
    EXPECT_EQ(TheProgramSettingsWindow->windowTitle(), QStringLiteral("Ustawienia programu"));
    EXPECT_EQ(TheProgramSettingsWindow->languageButton->text(), QStringLiteral("Zmień język"));
    EXPECT_EQ(TheAboutWindow->windowTitle(), QStringLiteral("O programie"));
}

TEST_F(ProgramSettingsWindowTest, AboutWindowOpensTheMakersAddressesAndStaysOpen) {
    startInEnglish();
    // Takes over the web and mail schemes for the length of this test, so the clicks below are
    // recorded rather than handed to the desktop.
    OpenedAddresses opened;
    TheMainWindow->findChild<QAction*>(QStringLiteral("mn_about"))->trigger();
    ASSERT_TRUE(TheAboutWindow->isVisible());
    EXPECT_EQ(TheAboutWindow->windowTitle(), QStringLiteral("About"));
    EXPECT_FALSE(TheAboutWindow->backgroundPicture->pixmap().isNull());
    // Clicks on the two link labels must reach the desktop services in this order, and the About
    // window must stay open afterwards.
    QTest::mouseClick(TheAboutWindow->webAddressLink, Qt::LeftButton);
    QTest::mouseClick(TheAboutWindow->emailLink, Qt::LeftButton);
    EXPECT_EQ(opened.addresses, (QStringList{QStringLiteral("https://skyloupe.example.net/"),
                                             QStringLiteral("mailto:contact@skyloupe.example.net")}));
    EXPECT_TRUE(TheAboutWindow->isVisible());
    // Every label is whole in the window, in the font this machine has.
    for (QLabel* label : {TheAboutWindow->makerNameLabel, TheAboutWindow->webAddressLink, TheAboutWindow->emailLink,
                          TheAboutWindow->programNameLabel, TheAboutWindow->versionLabel}) {
        // Each label must lie inside the window and be tall enough for its text wrapped at its own
        // width.
        EXPECT_TRUE(TheAboutWindow->rect().contains(label->geometry())) << label->objectName().toStdString();
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
    }
    for (QLabel* label : {TheAboutWindow->makerNameLabel, TheAboutWindow->webAddressLink, TheAboutWindow->emailLink}) {
        // The three labels on the maker's side must be at least as wide as their text asks for.
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
        // right() is the label's last pixel column, so it must stop strictly left of the
        // separator's x.
        EXPECT_LT(label->geometry().right(), TheAboutWindow->separatorLine->x()) << label->objectName().toStdString();
    }
}

TEST_F(ProgramSettingsWindowTest, ManualShowsTheStartPageOfTheCurrentLanguageEveryTime) {
    // The help pages are written before start so the manual finds an English start page that links
    // to a second page.
    QDir().mkpath(programDir.filePath(QStringLiteral("help")));
    test::writeFile(programDir.filePath(QStringLiteral("help/index_en.html")),
                    "<html><body><h1>Start</h1><a href=\"second.html\">next</a></body></html>");
    test::writeFile(programDir.filePath(QStringLiteral("help/second.html")),
                    "<html><body><h1>Second</h1></body></html>");
    startInEnglish();
    const QUrl start = QUrl::fromLocalFile(programDir.filePath(QStringLiteral("help/index_en.html")));
    QAction* manual = TheMainWindow->findChild<QAction*>(QStringLiteral("mn_manual"));
    manual->trigger();
    ASSERT_TRUE(TheManualWindow->isVisible());
    EXPECT_EQ(TheManualWindow->windowTitle(), QStringLiteral("Manual"));
    EXPECT_EQ(TheManualWindow->pageView->source(), start);
    EXPECT_TRUE(TheManualWindow->pageView->toPlainText().startsWith(QStringLiteral("Start")));

    // Moving to another page and then using the menu again must bring back the start page, not the
    // page the reader left.
    TheManualWindow->pageView->setSource(QUrl::fromLocalFile(programDir.filePath(QStringLiteral("help/second.html"))));
    EXPECT_TRUE(TheManualWindow->pageView->toPlainText().startsWith(QStringLiteral("Second")));
    manual->trigger();
    EXPECT_EQ(TheManualWindow->pageView->source(), start);
    EXPECT_TRUE(TheManualWindow->pageView->toPlainText().startsWith(QStringLiteral("Start")));

    // Polish has no page here: the window says which page is missing.
    TheMainWindow->applyLanguageFile(programDir.filePath(QStringLiteral("languages/Polski.ini")));
    // The missing path is read from the page text, so the message must contain it in full.
    manual->trigger();
    EXPECT_TRUE(TheManualWindow->pageView->toPlainText().contains(QStringLiteral("help/index_pl.html")))
        << TheManualWindow->pageView->toPlainText().toStdString();

    // Above a main window that stays on top, and an ordinary window again once it does not.
    EXPECT_FALSE(TheManualWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Each pass sets the main window's on-top state and reopens the manual, which must carry the
    // same hint. The false pass checks that the hint is removed again, not only added.
    for (const bool onTop : {true, false}) {
        TheMainWindow->setAlwaysOnTop(onTop);
        manual->trigger();
        EXPECT_TRUE(TheManualWindow->isVisible());
        EXPECT_EQ(TheManualWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
    }
}

} // namespace
} // namespace skyloupe
