#include "gui/Videocap.h"
#include "gui/application.h"
#include "gui/frm_ustaw_ftp.h"
#include "gui/frm_ustaw_program.h"
#include "gui/frm_ustawienia.h"
#include "gui/opened_addresses.h"
#include "gui/program_fixture.h"
#include "imaging/bmp_codec.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace skyloupe {
namespace {

class MainWindowTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        startInEnglish();
    }

    void openTestPattern() {
        Form1->VideoCap1->setDriverIndex(0);
        Form1->VideoCap1->setDriverOpen(true);
        ASSERT_TRUE(Form1->VideoCap1->DriverOpen());
    }

    QTemporaryDir saved;
};

TEST_F(MainWindowTest, EveryMenuItemHasItsNameTextAndShortcut) {
    struct Item {
        const char* name;
        const char* text;
        QKeySequence shortcut;
    };
    const Item items[] = {
        {"mn_ssetting", "Settings", Qt::Key_F2},
        {"mn_sexit", "Exit", Qt::Key_F10},
        {"mn_isave", "Save as...", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"mn_icopy", "Copy to clipboard", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"mn_isetting", "Settings", Qt::Key_F3},
        {"mn_isource", "Source", Qt::Key_F4},
        {"mn_iformat", "Format", Qt::Key_F6},
        {"mn_ipreferences", "Properties", Qt::Key_F7},
        {"mn_frun", "Start", Qt::Key_F9},
        {"mn_fsetting", "Settings", Qt::Key_F5},
        {"mn_dsearch", "Search", {}},
        {"mn_dbrowse", "Browse", {}},
        {"mn_dboards", "Discussion forum", {}},
        {"mn_manual", "Manual", Qt::Key_F1},
        {"mn_about", "About", {}},
    };
    for (const Item& item : items) {
        auto* action = Form1->findChild<QAction*>(QString::fromUtf8(item.name));
        ASSERT_NE(action, nullptr) << item.name;
        EXPECT_EQ(action->text(), QString::fromUtf8(item.text)) << item.name;
        EXPECT_EQ(action->shortcut(), item.shortcut) << item.name;
    }
    QStringList menus;
    for (QAction* menu : Form1->menuBar()->actions()) {
        menus << menu->text();
    }
    EXPECT_EQ(menus, (QStringList{QStringLiteral("Program"), QStringLiteral("Image"), QStringLiteral("FTP"),
                                  QStringLiteral("Camera directory"), QStringLiteral("Help")}));
}

// After a change of language the captions that name a state show the state in force: uploading on
// and the live picture on, both "Stop" in the new language; F9 then stops uploading.
TEST_F(MainWindowTest, AfterALanguageChangeTheCaptionsShowWhatIsRunning) {
    openTestPattern();
    Form1->BPreviewClick();
    Form1->mn_frunClick();
    ASSERT_EQ(Form1->mn_frun->text(), QStringLiteral("Stop"));
    Form1->ApplyLanguage(programDir.filePath(QStringLiteral("languages/Polski.ini")));
    EXPECT_EQ(Form1->mn_frun->text(), QStringLiteral("Zatrzymaj"));
    EXPECT_EQ(Form1->BPreview->text(), QStringLiteral("Zatrzymaj"));
    EXPECT_TRUE(Form1->VideoCap1->VideoPreview());
    Form1->mn_frunClick();
    EXPECT_EQ(Form1->mn_frun->text(), QStringLiteral("Uruchom"));
    EXPECT_FALSE(Form1->TUpload->isActive());
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

// Over a few widths and in each language: the designed minimum holds, the left button stays at the
// left, the two right-hand buttons keep their distance from the right edge, and no button overlaps
// another or leaves the window.
TEST_F(MainWindowTest, TheButtonsKeepTheirPlacesOverWidthsAndLanguages) {
    Form1->show();
    EXPECT_EQ(Form1->minimumSize(), QSize(436, 460));
    Form1->resize(200, 200);
    EXPECT_EQ(Form1->size(), QSize(436, 460));
    const auto place = [](const QWidget* button) { return QRect(button->mapTo(Form1, QPoint()), button->size()); };
    for (const char* language : {"Polski", "English", "Deutsch"}) {
        QFile::copy(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/%1.ini").arg(QString::fromUtf8(language)),
                    programDir.filePath(QStringLiteral("languages/%1.ini").arg(QString::fromUtf8(language))));
        Form1->ApplyLanguage(programDir.filePath(QStringLiteral("languages/%1.ini").arg(QString::fromUtf8(language))));
        for (const int width : {436, 437, 640, 1280}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
            Form1->resize(width, 460);
            QCoreApplication::processEvents();
            const QRect preview = place(Form1->BPreview);
            const QRect source = place(Form1->BSource);
            const QRect ftp = place(Form1->CFTP);
            EXPECT_EQ(preview.left(), 8);
            EXPECT_EQ(width - (ftp.right() + 1), 21);
            EXPECT_EQ(ftp.left() - (source.right() + 1), 5);
            EXPECT_LT(preview.right(), source.left());
            EXPECT_GE(preview.width(), Form1->BPreview->sizeHint().width());
            EXPECT_GE(source.width(), Form1->BSource->sizeHint().width());
            EXPECT_GE(ftp.width(), Form1->CFTP->sizeHint().width());
        }
    }
}

// The notification area's icon tells what the countdown label tells, and wears a warning badge while
// the last upload failed.
TEST_F(MainWindowTest, TheTrayIconShowsTheStatusAndAFailedUpload) {
    auto* tray = Form1->findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    const auto looksLike = [](const QIcon& icon, IconBadge badge) {
        return icon.pixmap(22).toImage() == applicationIcon(badge).pixmap(22).toImage();
    };
    EXPECT_TRUE(looksLike(tray->icon(), IconBadge::None));
    Form1->showStatus(QStringLiteral("Last upload failed at 12:58:54: 530 Login incorrect. Next try in 9 s."));
    Form1->showLastUploadFailed(true);
    EXPECT_TRUE(tray->toolTip().endsWith(
        QStringLiteral("\nLast upload failed at 12:58:54: 530 Login incorrect. Next try in 9 s.")));
    EXPECT_TRUE(looksLike(tray->icon(), IconBadge::Warning));
    Form1->showLastUploadFailed(false);
    EXPECT_TRUE(looksLike(tray->icon(), IconBadge::None));

    // A line wider than the window keeps its start and its end in sight.
    const QString longLine = QStringLiteral("Last upload failed at 12:58:54: ") + QString(150, QLatin1Char('x')) +
                             QStringLiteral(". Next try in 9 s.");
    Form1->showStatus(longLine);
    EXPECT_LE(Form1->LPozostalo->geometry().right(), Form1->width());
    EXPECT_TRUE(Form1->LPozostalo->text().startsWith(QStringLiteral("Last upload failed at 12:58:54: ")));
    EXPECT_TRUE(Form1->LPozostalo->text().endsWith(QStringLiteral("Next try in 9 s.")));
    EXPECT_EQ(Form1->LPozostalo->toolTip(), longLine);
    Form1->setStatusVisible(false);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("SkyloupeWeb - Image Uploader"));
}

// A Save of any settings window writes the settings file once, whatever the number of its values.
TEST_F(MainWindowTest, EachSettingsWindowsSaveWritesTheSettingsFileOnce) {
    Form1->mn_isetting->trigger();
    test::FileWrites imageSave(home.settingsFile());
    FUstawienia->bSave->click();
    EXPECT_EQ(imageSave.count(), 1);

    Form1->mn_fsetting->trigger();
    UstawieniaFTP->EHost->setText(QStringLiteral("ftp.example.org"));
    test::FileWrites ftpSave(home.settingsFile());
    saveFtpWindow();
    EXPECT_EQ(ftpSave.count(), 1);

    test::FileWrites programSave(home.settingsFile());
    test::whenModalShown(&watches, [](QWidget*) { FUstawieniaP->bSave->click(); });
    Form1->mn_ssetting->trigger();
    EXPECT_EQ(programSave.count(), 1);
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindowTest, TheCameraDirectoryCommandsOpenTheirAddresses) {
    OpenedAddresses opened;
    Form1->mn_dbrowse->trigger();
    Form1->mn_dboards->trigger();
    // A phrase with blanks, an ampersand and a letter beyond ASCII stays one whole query value.
    test::whenModalShown(&watches, [](QWidget* modal) {
        static_cast<QInputDialog*>(modal)->setTextValue(QStringLiteral("cats & dogs żółw"));
        static_cast<QInputDialog*>(modal)->accept();
    });
    Form1->mn_dsearch->trigger();
    test::whenModalShown(&watches, [](QWidget* modal) { static_cast<QInputDialog*>(modal)->reject(); });
    Form1->mn_dsearch->trigger();
    EXPECT_EQ(opened.addresses,
              (QStringList{QStringLiteral("https://skyloupe.example.net/"),
                           QStringLiteral("https://skyloupe.example.net/forum/"),
                           QStringLiteral("https://skyloupe.example.net/index.php?s=szukaj&szukany=cats%20%26%20dogs%20"
                                          "%C5%BC%C3%B3%C5%82w")}));
}

TEST_F(MainWindowTest, SaveAsWritesTheFinishedPictureInTheChosenType) {
    openTestPattern();
    ImageOptions.resize = true;
    ImageOptions.resizeWidth = 160;
    ImageOptions.resizeHeight = 120;
    struct Case {
        const char* name;
        SaveAsType type;
        const char* format; // what QImage must read from the file
    };
    // The type decides the format, whatever the name's extension says.
    const Case cases[] = {{"picture.jpg", SaveAsType::Jpeg, "jpeg"},
                          {"picture.bmp", SaveAsType::Bitmap, "bmp"},
                          {"named.bmp", SaveAsType::Jpeg, "jpeg"}};
    for (const Case& c : cases) {
        const QString path = saved.filePath(QString::fromUtf8(c.name));
        Form1->saveFrameAs(path, c.type);
        QImage picture;
        EXPECT_TRUE(picture.load(path, c.format)) << c.name;
        EXPECT_EQ(picture.size(), QSize(160, 120)) << c.name;
    }
    EXPECT_EQ(errors.messages, QStringList(3, QStringLiteral("The picture was saved.")));
    EXPECT_FALSE(QFile::exists(TempFramePath)); // the upload's frame file is left alone
}

TEST_F(MainWindowTest, SaveAsReplacesAFileKeepingItsModeAndNeverLeavesAPartOne) {
    openTestPattern();
    const QString existing = saved.filePath(QStringLiteral("old.bmp"));
    test::writeFile(existing, "old picture");
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0640), 0);
    Form1->saveFrameAs(existing, SaveAsType::Bitmap);
    EXPECT_TRUE(QImage(existing, "bmp").width() > 0);
    EXPECT_EQ(test::fileMode(existing), 0640u);

    // A folder that is not there: the error box with the reason, and nothing written.
    errors.messages.clear();
    const QString nowhere = saved.filePath(QStringLiteral("missing/deeper/picture.jpg"));
    QDir().mkpath(saved.filePath(QStringLiteral("missing")));
    test::writeFile(saved.filePath(QStringLiteral("missing/deeper")), "a file where a folder should be");
    runHandler([&] { Form1->saveFrameAs(nowhere, SaveAsType::Jpeg); });
    ASSERT_EQ(errors.messages.size(), 1);
    EXPECT_TRUE(errors.messages.first().contains(QStringLiteral("picture.jpg")))
        << errors.messages.first().toStdString();
    EXPECT_EQ(QDir(saved.filePath(QStringLiteral("missing")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("deeper")});
}

TEST_F(MainWindowTest, SaveAsWithoutAFrameSaysSoAndWritesNothing) {
    const QString path = saved.filePath(QStringLiteral("picture.jpg"));
    Form1->saveFrameAs(path, SaveAsType::Jpeg);
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("The picture cannot be saved.")});
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(MainWindowTest, TheSaveDialogRemembersTheTypeAndTakesItsExtension) {
    openTestPattern();
    EXPECT_EQ(Form1->DZapisz->windowTitle(), QStringLiteral("Save the camera picture"));
    EXPECT_EQ(Form1->DZapisz->selectedNameFilter(), QStringLiteral("JPEG (*.jpg)"));
    QTimer::singleShot(0, &watches, [this] {
        QFileDialog* dialog = Form1->DZapisz;
        dialog->selectNameFilter(dialog->nameFilters().at(1));
        emit dialog->filterSelected(dialog->nameFilters().at(1));
        dialog->selectFile(saved.filePath(QStringLiteral("typed")));
        static_cast<QDialog*>(dialog)->accept();
    });
    Form1->mn_isave->trigger();
    EXPECT_TRUE(QImage(saved.filePath(QStringLiteral("typed.bmp")), "bmp").width() > 0);
    EXPECT_EQ(Form1->DZapisz->selectedNameFilter(), QStringLiteral("Bitmap (*.bmp)"));
    // Another language names the types in its words and keeps the one chosen.
    Form1->ApplyLanguage(programDir.filePath(QStringLiteral("languages/Polski.ini")));
    EXPECT_EQ(Form1->DZapisz->windowTitle(), QStringLiteral("Zapisz obraz z kamery"));
    EXPECT_EQ(Form1->DZapisz->selectedNameFilter(), QStringLiteral("Mapa bitowa (*.bmp)"));
    Form1->ApplyLanguage(programDir.filePath(QStringLiteral("languages/English.ini")));
}

TEST_F(MainWindowTest, CopyPutsTheRawFrameOnTheClipboard) {
    openTestPattern();
    ImageOptions.greyscale = true; // not for the clipboard
    TextStyle.Enabled = true;
    QGuiApplication::clipboard()->clear();
    Form1->mn_icopy->trigger();
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    EXPECT_FALSE(copied.allGray());
}

TEST_F(MainWindowTest, ACameraLostWhileOpenIsToldInTheStatusLabel) {
    emit Form1->VideoCap1->deviceLost(QStringLiteral("USB camera stopped: the device was unplugged"));
    EXPECT_TRUE(Form1->LPozostalo->isVisible());
    EXPECT_EQ(Form1->LPozostalo->text(), QStringLiteral("USB camera stopped: the device was unplugged"));
}

} // namespace
} // namespace skyloupe
