#include "core/settings_store.h"
#include "gui/camera_view.h"
#include "gui/about_window.h"
#include "gui/language_window.h"
#include "gui/manual_window.h"
#include "gui/program_settings_window.h"
#include "gui/opened_addresses.h"
#include "gui/program_fixture.h"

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

class ProgramWindowTest : public ProgramTest {
protected:
    // Runs `steps` while the program settings window is shown modally, as F2 shows it.
    void withSettingsWindow(const std::function<void(ProgramSettingsWindow&)>& steps) {
        test::whenModalShown(&watches, [&](QWidget* modal) {
            ASSERT_EQ(modal, FUstawieniaP);
            steps(*FUstawieniaP);
            if (FUstawieniaP->isVisible()) {
                FUstawieniaP->bCancel->click();
            }
        });
        Form1->findChild<QAction*>(QStringLiteral("mn_ssetting"))->trigger();
    }

    QString autostartEntry() const {
        return home.path() + QStringLiteral("/config/autostart/skyloupe-uploader.desktop");
    }
};

TEST_F(ProgramWindowTest, DisplaySettingsActOnTheLivePictureAtOnceAndCancelKeepsThemUnstored) {
    startInEnglish();
    CameraView& capture = *Form1->VideoCap1;
    withSettingsWindow([&](ProgramSettingsWindow& window) {
        EXPECT_FALSE(window.CProp->isEnabled());
        window.CFit->click();
        EXPECT_TRUE(capture.PreviewScaleToWindow());
        EXPECT_TRUE(window.CProp->isEnabled());
        window.CProp->click();
        EXPECT_TRUE(capture.PreviewScaleProportional());

        const struct {
            int value;
            int rateInForce;
        } rates[] = {{10, 10}, {30, 30}, {0, 30}};
        for (const auto& [value, rateInForce] : rates) {
            window.ERate->setValue(value);
            EXPECT_EQ(capture.PreviewRate(), rateInForce) << value;
        }
        window.CFit->click();
        EXPECT_FALSE(capture.PreviewScaleToWindow());
        EXPECT_FALSE(window.CProp->isEnabled());
        window.CFit->click();
        window.bCancel->click();
    });
    EXPECT_TRUE(capture.PreviewScaleToWindow()); // nothing undone
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_FALSE(store.valueExists(QStringLiteral("fit"))); // nothing stored
    withSettingsWindow([](ProgramSettingsWindow& window) {
        EXPECT_TRUE(window.CFit->isChecked()); // the next opening shows the states in force
        EXPECT_EQ(window.ERate->value(), 0);
    });
}

TEST_F(ProgramWindowTest, SaveStoresTheSixValuesSetsOnTopAndWritesOrRemovesTheAutostartEntry) {
    startInEnglish();
    const QPoint place = Form1->pos();
    withSettingsWindow([](ProgramSettingsWindow& window) {
        window.CFit->click();
        window.ERate->setValue(12);
        window.CAutoRun->click();
        window.CAutoRunFTP->click();
        window.COnTop->click();
        window.bSave->click();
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
    EXPECT_TRUE(Form1->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(Form1->pos(), place);
    const QByteArray entry = test::readFile(autostartEntry());
    EXPECT_TRUE(entry.contains("\nExec=" + QFile::encodeName(QCoreApplication::applicationFilePath()) + " /tray\n"))
        << entry.toStdString();

    withSettingsWindow([](ProgramSettingsWindow& window) {
        window.CAutoRun->click();
        window.COnTop->click();
        window.bSave->click();
    });
    EXPECT_FALSE(QFile::exists(autostartEntry()));
    EXPECT_FALSE(Form1->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

// The schedule's and the time-lapse's controls edit their holders at once (the cycle reads them at
// its next second); the line under the place follows the place as it is typed; Save stores them all.
TEST_F(ProgramWindowTest, TheActiveHoursAndTheTimelapseAreEditedInPlaceAndStored) {
    startInEnglish();
    UploadOptions.imagesDirectory = home.path(); // the video's pictures
    withSettingsWindow([](ProgramSettingsWindow& window) {
        EXPECT_FALSE(window.ETimelapseAt->isEnabled());
        window.EActiveFrom->setTime(QTime(22, 0));
        window.EActiveTo->setTime(QTime(6, 30));
        window.CDays[5]->click(); // Saturday and Sunday off
        window.CDays[6]->click();
        window.CSunSchedule->setCurrentIndex(ActiveHours::SunDown);
        window.ESunOffset->setValue(-15);
        window.ELatitude->setValue(69.5);
        window.ELongitude->setValue(19.0);
        EXPECT_EQ(ProgramOptions.activeHours,
                  (ActiveHours{22 * 60, 6 * 60 + 30, 0x1F, ActiveHours::SunDown, 69500000, 19000000, -15}));
        EXPECT_TRUE(window.lSunToday->text().startsWith(QStringLiteral("Today: ")))
            << window.lSunToday->text().toStdString();
        // Near the pole in winter and summer the line says so instead of giving times.
        const int month = QDate::currentDate().month();
        if (month == 12 || month == 6) {
            EXPECT_TRUE(window.lSunToday->text().contains(QStringLiteral("polar")));
        }
        window.CTimelapseDaily->click();
        EXPECT_TRUE(window.ETimelapseAt->isEnabled());
        window.ETimelapseAt->setTime(QTime(1, 30));
        window.CTimelapseUpload->click();
        EXPECT_EQ(ProgramOptions.dailyTimelapse, (DailyTimelapse{true, 90, true}));
        window.bSave->click();
    });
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
    ProgramOptions.activeHours = {};
    ProgramOptions.dailyTimelapse = {};
}

TEST_F(ProgramWindowTest, ChangeLanguageClosesTheWindowAndRenamesEveryWindowAtOnce) {
    startInEnglish();
    EXPECT_EQ(Form1->CFTP->text(), QStringLiteral("FTP settings"));
    withSettingsWindow([this](ProgramSettingsWindow& window) {
        test::whenModalShown(&watches, [](QWidget* modal) {
            ASSERT_EQ(modal, FLanguage);
            const QList<QListWidgetItem*> polish =
                FLanguage->LLang->findItems(QStringLiteral("Polski"), Qt::MatchExactly);
            ASSERT_EQ(polish.size(), 1);
            FLanguage->LLang->setCurrentItem(polish.first());
            FLanguage->bTest->click();
        });
        window.bLanguage->click();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result(), QDialog::Rejected);
    });
    EXPECT_EQ(Form1->CFTP->text(), QStringLiteral("Ustawienia FTP"));
    EXPECT_EQ(FUstawieniaP->windowTitle(), QStringLiteral("Ustawienia programu"));
    EXPECT_EQ(FUstawieniaP->bLanguage->text(), QStringLiteral("Zmień język"));
    EXPECT_EQ(FAbout->windowTitle(), QStringLiteral("O programie"));
}

TEST_F(ProgramWindowTest, AboutWindowOpensTheMakersAddressesAndStaysOpen) {
    startInEnglish();
    OpenedAddresses opened;
    Form1->findChild<QAction*>(QStringLiteral("mn_about"))->trigger();
    ASSERT_TRUE(FAbout->isVisible());
    EXPECT_EQ(FAbout->windowTitle(), QStringLiteral("About"));
    EXPECT_FALSE(FAbout->ITlo->pixmap().isNull());
    QTest::mouseClick(FAbout->Label2, Qt::LeftButton);
    QTest::mouseClick(FAbout->Label3, Qt::LeftButton);
    EXPECT_EQ(opened.addresses, (QStringList{QStringLiteral("https://skyloupe.example.net/"),
                                             QStringLiteral("mailto:contact@skyloupe.example.net")}));
    EXPECT_TRUE(FAbout->isVisible());
    // Every label is whole in the window, in the font this machine has.
    for (QLabel* label : {FAbout->Label1, FAbout->Label2, FAbout->Label3, FAbout->Label5, FAbout->Label6}) {
        EXPECT_TRUE(FAbout->rect().contains(label->geometry())) << label->objectName().toStdString();
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
    }
    for (QLabel* label : {FAbout->Label1, FAbout->Label2, FAbout->Label3}) {
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
        EXPECT_LT(label->geometry().right(), FAbout->Bevel1->x()) << label->objectName().toStdString();
    }
}

TEST_F(ProgramWindowTest, ManualShowsTheStartPageOfTheCurrentLanguageEveryTime) {
    QDir().mkpath(programDir.filePath(QStringLiteral("help")));
    test::writeFile(programDir.filePath(QStringLiteral("help/index_en.html")),
                    "<html><body><h1>Start</h1><a href=\"second.html\">next</a></body></html>");
    test::writeFile(programDir.filePath(QStringLiteral("help/second.html")),
                    "<html><body><h1>Second</h1></body></html>");
    startInEnglish();
    const QUrl start = QUrl::fromLocalFile(programDir.filePath(QStringLiteral("help/index_en.html")));
    QAction* manual = Form1->findChild<QAction*>(QStringLiteral("mn_manual"));
    manual->trigger();
    ASSERT_TRUE(FHelp->isVisible());
    EXPECT_EQ(FHelp->windowTitle(), QStringLiteral("Manual"));
    EXPECT_EQ(FHelp->IE->source(), start);
    EXPECT_TRUE(FHelp->IE->toPlainText().startsWith(QStringLiteral("Start")));

    FHelp->IE->setSource(QUrl::fromLocalFile(programDir.filePath(QStringLiteral("help/second.html"))));
    EXPECT_TRUE(FHelp->IE->toPlainText().startsWith(QStringLiteral("Second")));
    manual->trigger();
    EXPECT_EQ(FHelp->IE->source(), start);
    EXPECT_TRUE(FHelp->IE->toPlainText().startsWith(QStringLiteral("Start")));

    // Polish has no page here: the window says which page is missing.
    Form1->ApplyLanguage(programDir.filePath(QStringLiteral("languages/Polski.ini")));
    manual->trigger();
    EXPECT_TRUE(FHelp->IE->toPlainText().contains(QStringLiteral("help/index_pl.html")))
        << FHelp->IE->toPlainText().toStdString();

    // Above a main window that stays on top, and an ordinary window again once it does not.
    EXPECT_FALSE(FHelp->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    for (const bool onTop : {true, false}) {
        Form1->setAlwaysOnTop(onTop);
        manual->trigger();
        EXPECT_TRUE(FHelp->isVisible());
        EXPECT_EQ(FHelp->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
    }
}

} // namespace
} // namespace skyloupe
