#include "capture/device_list.h"
#include "capture/network_camera_servers.h"
#include "capture/network_cameras.h"
#include "gui/application.h"
#include "gui/camera_view.h"
#include "gui/error_box.h"
#include "gui/image_settings_window.h"
#include "gui/opened_addresses.h"
#include "gui/program_fixture.h"
#include "gui/program_settings_window.h"
#include "gui/server_settings_window.h"
#include "imaging/bmp_codec.h"
#include "process_events.h"
#include "transfer/fake_ftp_server.h"
#include "transfer/server_connection.h"

#include <QAction>
#include <QApplication>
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
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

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
        TheMainWindow->cameraView->setDriverIndex(0);
        TheMainWindow->cameraView->setDriverOpen(true);
        ASSERT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
        ASSERT_TRUE(TheMainWindow->cameraView->isDriverOpen());
    }

    // Applies the language file `name` (copied into the program's folder first).
    void useLanguage(const char* name) {
        const QString path = programDir.filePath(QStringLiteral("languages/%1.ini").arg(QString::fromUtf8(name)));
        QFile::copy(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/%1.ini").arg(QString::fromUtf8(name)), path);
        TheMainWindow->applyLanguageFile(path);
    }

    // Runs the event loop until no cycle and no upload is under way.
    static bool cycleIsOver(int limitMs = 20000) {
        UploadCycle& cycle = TheMainWindow->uploadCycle();
        return test::processEventsUntil(
            [&] {
                return !cycle.isCycleUnderWay() && !cycle.runner().isWorkerRunning() &&
                       cycle.runner().latestWorker() == nullptr;
            },
            limitMs);
    }

    // The status label's text on one line (each line but the last keeps the blank it broke at).
    static QString statusText() { return TheMainWindow->statusLabel->text().remove(QLatin1Char('\n')); }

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
        auto* action = TheMainWindow->findChild<QAction*>(QString::fromUtf8(item.name));
        ASSERT_NE(action, nullptr) << item.name;
        EXPECT_EQ(action->text(), QString::fromUtf8(item.text)) << item.name;
        EXPECT_EQ(action->shortcut(), item.shortcut) << item.name;
    }
    QStringList menus;
    for (QAction* menu : TheMainWindow->menuBar()->actions()) {
        menus << menu->text();
    }
    EXPECT_EQ(menus, (QStringList{QStringLiteral("Program"), QStringLiteral("Image"), QStringLiteral("FTP"),
                                  QStringLiteral("Camera directory"), QStringLiteral("Help")}));
}

// After a change of language the captions that name a state show the state in force: uploading on
// and the live picture on, both "Stop" in the new language; F9 then stops uploading.
TEST_F(MainWindowTest, AfterALanguageChangeTheCaptionsShowWhatIsRunning) {
    openTestPattern();
    TheMainWindow->toggleLivePicture();
    TheMainWindow->toggleUploading();
    ASSERT_EQ(TheMainWindow->uploadSwitchAction->text(), QStringLiteral("Stop"));
    TheMainWindow->applyLanguageFile(programDir.filePath(QStringLiteral("languages/Polski.ini")));
    EXPECT_EQ(TheMainWindow->uploadSwitchAction->text(), QStringLiteral("Zatrzymaj"));
    EXPECT_EQ(TheMainWindow->livePictureButton->text(), QStringLiteral("Zatrzymaj"));
    EXPECT_TRUE(TheMainWindow->cameraView->isPreviewing());
    TheMainWindow->toggleUploading();
    EXPECT_EQ(TheMainWindow->uploadSwitchAction->text(), QStringLiteral("Uruchom"));
    EXPECT_FALSE(TheMainWindow->uploadTimer->isActive());
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

// Over a few widths and in each language: the designed minimum holds, the left button stays at the
// left, the two right-hand buttons keep their distance from the right edge, and no button overlaps
// another or leaves the window.
TEST_F(MainWindowTest, TheButtonsKeepTheirPlacesOverWidthsAndLanguages) {
    TheMainWindow->show();
    EXPECT_EQ(TheMainWindow->minimumSize(), QSize(436, 460));
    TheMainWindow->resize(200, 200);
    EXPECT_EQ(TheMainWindow->size(), QSize(436, 460));
    const auto place = [](const QWidget* button) {
        return QRect(button->mapTo(TheMainWindow, QPoint()), button->size());
    };
    for (const char* language : {"Polski", "English", "Deutsch"}) {
        QFile::copy(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/%1.ini").arg(QString::fromUtf8(language)),
                    programDir.filePath(QStringLiteral("languages/%1.ini").arg(QString::fromUtf8(language))));
        TheMainWindow->applyLanguageFile(
            programDir.filePath(QStringLiteral("languages/%1.ini").arg(QString::fromUtf8(language))));
        for (const int width : {436, 437, 640, 1280}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
            TheMainWindow->resize(width, 460);
            QCoreApplication::processEvents();
            const QRect preview = place(TheMainWindow->livePictureButton);
            const QRect source = place(TheMainWindow->sourceButton);
            const QRect ftp = place(TheMainWindow->serverSettingsButton);
            EXPECT_EQ(preview.left(), 8);
            EXPECT_EQ(width - (ftp.right() + 1), 21);
            EXPECT_EQ(ftp.left() - (source.right() + 1), 5);
            EXPECT_LT(preview.right(), source.left());
            EXPECT_GE(preview.width(), TheMainWindow->livePictureButton->sizeHint().width());
            EXPECT_GE(source.width(), TheMainWindow->sourceButton->sizeHint().width());
            EXPECT_GE(ftp.width(), TheMainWindow->serverSettingsButton->sizeHint().width());
        }
    }
}

// The notification area's icon tells what the countdown label tells, and wears a warning badge while
// the last upload failed.
TEST_F(MainWindowTest, TheTrayIconShowsTheStatusAndAFailedUpload) {
    auto* tray = TheMainWindow->findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    const auto looksLike = [](const QIcon& icon, IconBadge badge) {
        return icon.pixmap(22).toImage() == applicationIcon(badge).pixmap(22).toImage();
    };
    EXPECT_TRUE(looksLike(tray->icon(), IconBadge::None));
    TheMainWindow->showStatus(QStringLiteral("Last upload failed at 12:58:54: 530 Login incorrect. Next try in 9 s."));
    TheMainWindow->showLastUploadFailed(true);
    EXPECT_TRUE(tray->toolTip().endsWith(
        QStringLiteral("\nLast upload failed at 12:58:54: 530 Login incorrect. Next try in 9 s.")));
    EXPECT_TRUE(looksLike(tray->icon(), IconBadge::Warning));
    TheMainWindow->showLastUploadFailed(false);
    EXPECT_TRUE(looksLike(tray->icon(), IconBadge::None));

    // A line wider than the window keeps its start and its tail in sight: it is shortened at the end
    // of its text, never in the middle.
    const QString start = QStringLiteral("Last upload failed at 12:58:54: ");
    const QString longLine = start + QString(150, QLatin1Char('x')) + QStringLiteral(".");
    TheMainWindow->setStatusVisible(true);
    TheMainWindow->showStatusLine({longLine, QStringLiteral(" Next try in 9 s.")});
    EXPECT_LE(TheMainWindow->statusLabel->geometry().right(), TheMainWindow->width());
    EXPECT_TRUE(statusText().startsWith(start + QStringLiteral("xxx"))) << statusText().toStdString();
    EXPECT_TRUE(statusText().endsWith(QStringLiteral("x\u2026 Next try in 9 s."))) << statusText().toStdString();
    EXPECT_EQ(TheMainWindow->statusLabel->toolTip(), longLine + QStringLiteral(" Next try in 9 s."));
    TheMainWindow->setStatusVisible(false);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("SkyloupeWeb - Image Uploader"));
}

// A Save of any settings window writes the settings file once, whatever the number of its values.
TEST_F(MainWindowTest, EachSettingsWindowsSaveWritesTheSettingsFileOnce) {
    TheMainWindow->imageSettingsAction->trigger();
    test::FileWrites imageSave(home.settingsFile());
    TheImageSettingsWindow->saveButton->click();
    EXPECT_EQ(imageSave.count(), 1);

    TheMainWindow->serverSettingsAction->trigger();
    TheServerSettingsWindow->hostEdit->setText(QStringLiteral("ftp.example.org"));
    test::FileWrites ftpSave(home.settingsFile());
    saveFtpWindow();
    EXPECT_EQ(ftpSave.count(), 1);

    test::FileWrites programSave(home.settingsFile());
    test::whenModalShown(&watches, [](QWidget*) { TheProgramSettingsWindow->saveButton->click(); });
    TheMainWindow->programSettingsAction->trigger();
    EXPECT_EQ(programSave.count(), 1);
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindowTest, TheCameraDirectoryCommandsOpenTheirAddresses) {
    OpenedAddresses opened;
    TheMainWindow->browseDirectoryAction->trigger();
    TheMainWindow->forumAction->trigger();
    // A phrase with blanks, an ampersand and a letter beyond ASCII stays one whole query value.
    test::whenModalShown(&watches, [](QWidget* modal) {
        static_cast<QInputDialog*>(modal)->setTextValue(QStringLiteral("cats & dogs żółw"));
        static_cast<QInputDialog*>(modal)->accept();
    });
    TheMainWindow->searchDirectoryAction->trigger();
    test::whenModalShown(&watches, [](QWidget* modal) { static_cast<QInputDialog*>(modal)->reject(); });
    TheMainWindow->searchDirectoryAction->trigger();
    EXPECT_EQ(opened.addresses,
              (QStringList{QStringLiteral("https://skyloupe.example.net/"),
                           QStringLiteral("https://skyloupe.example.net/forum/"),
                           QStringLiteral("https://skyloupe.example.net/index.php?s=szukaj&szukany=cats%20%26%20dogs%20"
                                          "%C5%BC%C3%B3%C5%82w")}));
}

TEST_F(MainWindowTest, SaveAsWritesTheFinishedPictureInTheChosenType) {
    openTestPattern();
    putInForce([&](Settings& s) {
        s.image.resize = true;
        s.image.resizeWidth = 160;
        s.image.resizeHeight = 120;
    });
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
        TheMainWindow->saveFrameAs(path, c.type);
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
    TheMainWindow->saveFrameAs(existing, SaveAsType::Bitmap);
    EXPECT_TRUE(QImage(existing, "bmp").width() > 0);
    EXPECT_EQ(test::fileMode(existing), 0640u);

    // A folder that is not there: the error box with the reason, and nothing written.
    errors.messages.clear();
    const QString nowhere = saved.filePath(QStringLiteral("missing/deeper/picture.jpg"));
    QDir().mkpath(saved.filePath(QStringLiteral("missing")));
    test::writeFile(saved.filePath(QStringLiteral("missing/deeper")), "a file where a folder should be");
    runHandler([&] { TheMainWindow->saveFrameAs(nowhere, SaveAsType::Jpeg); });
    ASSERT_EQ(errors.messages.size(), 1);
    EXPECT_TRUE(errors.messages.first().contains(QStringLiteral("picture.jpg")))
        << errors.messages.first().toStdString();
    EXPECT_EQ(QDir(saved.filePath(QStringLiteral("missing")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("deeper")});
}

TEST_F(MainWindowTest, SaveAsWithoutAFrameSaysSoAndWritesNothing) {
    const QString path = saved.filePath(QStringLiteral("picture.jpg"));
    TheMainWindow->saveFrameAs(path, SaveAsType::Jpeg);
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("The picture cannot be saved.")});
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(MainWindowTest, TheSaveDialogRemembersTheTypeAndTakesItsExtension) {
    openTestPattern();
    EXPECT_EQ(TheMainWindow->saveDialog->windowTitle(), QStringLiteral("Save the camera picture"));
    EXPECT_EQ(TheMainWindow->saveDialog->selectedNameFilter(), QStringLiteral("JPEG (*.jpg)"));
    QTimer::singleShot(0, &watches, [this] {
        QFileDialog* dialog = TheMainWindow->saveDialog;
        dialog->selectNameFilter(dialog->nameFilters().at(1));
        emit dialog->filterSelected(dialog->nameFilters().at(1));
        dialog->selectFile(saved.filePath(QStringLiteral("typed")));
        static_cast<QDialog*>(dialog)->accept();
    });
    TheMainWindow->saveAsAction->trigger();
    EXPECT_TRUE(QImage(saved.filePath(QStringLiteral("typed.bmp")), "bmp").width() > 0);
    EXPECT_EQ(TheMainWindow->saveDialog->selectedNameFilter(), QStringLiteral("Bitmap (*.bmp)"));
    // Another language names the types in its words and keeps the one chosen.
    TheMainWindow->applyLanguageFile(programDir.filePath(QStringLiteral("languages/Polski.ini")));
    EXPECT_EQ(TheMainWindow->saveDialog->windowTitle(), QStringLiteral("Zapisz obraz z kamery"));
    EXPECT_EQ(TheMainWindow->saveDialog->selectedNameFilter(), QStringLiteral("Mapa bitowa (*.bmp)"));
    TheMainWindow->applyLanguageFile(programDir.filePath(QStringLiteral("languages/English.ini")));
}

TEST_F(MainWindowTest, CopyPutsTheRawFrameOnTheClipboard) {
    openTestPattern();
    putInForce([&](Settings& s) {
        s.image.greyscale = true; // not for the clipboard
        s.text.enabled = true;
    });
    QGuiApplication::clipboard()->clear();
    TheMainWindow->copyAction->trigger();
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    EXPECT_FALSE(copied.allGray());
}

// A cycle whose picture cannot be finished says so in one box that is not modal: each failing cycle
// updates it with how many times and since when, no box stacks over another and no cycle waits for
// one; without "keep trying" the countdown waits while the box is shown, and goes on once it is closed.
TEST_F(MainWindowTest, FailingCyclesShowOneBoxThatCountsThem) {
    setErrorBoxPresenter({}); // the real box
    // The finished picture cannot be written: a folder is where it goes.
    ASSERT_TRUE(QDir().mkpath(publishedFrame(TempFramePath, inForce().upload).path));
    putInForce([&](Settings& s) {
        s.upload.refreshSeconds = 1;
        s.program.keepTrying = true;
    });
    openTestPattern();
    const auto shownBoxes = [] {
        QList<QMessageBox*> boxes;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
                boxes << box;
            }
        }
        return boxes;
    };
    UploadCycle& cycle = TheMainWindow->uploadCycle();
    TheMainWindow->toggleUploading();
    ASSERT_TRUE(test::processEventsUntil([&] { return cycle.status().consecutiveFailures >= 3; }, 20000));
    TheMainWindow->toggleUploading();
    ASSERT_TRUE(cycleIsOver());
    QList<QMessageBox*> boxes = shownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_FALSE(boxes.first()->isModal());
    const QString count = QString::number(cycle.status().consecutiveFailures);
    EXPECT_TRUE(boxes.first()->text().contains(QStringLiteral("This has happened %1 times since ").arg(count)))
        << boxes.first()->text().toStdString();
    boxes.first()->accept();
    ASSERT_TRUE(test::processEventsUntil([&] { return shownBoxes().isEmpty(); }));

    putInForce([&](Settings& s) { s.program.keepTrying = false; });
    const qint32 before = cycle.status().consecutiveFailures;
    TheMainWindow->toggleUploading();
    ASSERT_TRUE(test::processEventsUntil([&] { return cycle.status().consecutiveFailures > before; }));
    ASSERT_TRUE(cycleIsOver());
    boxes = shownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_FALSE(boxes.first()->text().contains(QStringLiteral("times since"))); // a first failure again
    EXPECT_FALSE(TheMainWindow->uploadTimer->isActive());
    // (Two intervals and more: no cycle comes while the box waits.)
    EXPECT_FALSE(test::processEventsUntil([&] { return cycle.status().consecutiveFailures > before + 1; }, 2500));
    boxes.first()->accept();
    EXPECT_TRUE(TheMainWindow->uploadTimer->isActive());
    ASSERT_TRUE(test::processEventsUntil([&] { return cycle.status().consecutiveFailures > before + 1; }));
    TheMainWindow->toggleUploading();
    ASSERT_TRUE(cycleIsOver());
    for (QMessageBox* box : shownBoxes()) {
        box->accept();
    }
}

TEST_F(MainWindowTest, ACameraLostWhileOpenIsToldInTheStatusLabel) {
    emit TheMainWindow->cameraView->deviceLost(QStringLiteral("USB camera stopped: the device was unplugged"));
    EXPECT_TRUE(TheMainWindow->statusLabel->isVisible());
    EXPECT_EQ(TheMainWindow->statusLabel->text(), QStringLiteral("USB camera stopped: the device was unplugged"));
}

// A failed upload's reason is readable in the status line at the designed width in each language: it
// wraps to further lines and is shortened only at its end, the countdown stays; while the next try
// runs (every second here) the failure stays in sight ("Trying again…" while the worker works), never
// "Uploading"; and a click on the line opens the transfer log.
TEST_F(MainWindowTest, TheStatusLineShowsAFailedUploadsReasonWholeWhileTheNextTryRuns) {
    test::FakeFtpServer server;
    const QByteArray reason = "553 Could not create file: the folder /webcam/garden/pictures does not exist on this "
                              "server; create it, or choose another folder in the FTP settings";
    server.setReplies("STOR", {reason});
    putInForce([&](Settings& s) {
        s.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"), QStringLiteral("/"), true};
    });
    putInForce([&](Settings& s) { s.upload.refreshSeconds = 1; });
    openTestPattern();
    TheMainWindow->show();
    ASSERT_EQ(TheMainWindow->size(), QSize(436, 460));
    UploadCycle& cycle = TheMainWindow->uploadCycle();
    TheMainWindow->toggleUploading();
    for (const char* language : {"English", "Polski", "Deutsch"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        const QString failedAt = uiText(QStringLiteral("UploadFailedAt")) + QLatin1Char(' ');
        const qint32 failures = cycle.status().consecutiveFailures;
        ASSERT_TRUE(test::processEventsUntil([&] { return cycle.status().consecutiveFailures > failures; }));
        // From here every line tells the failure, whatever the cycle is doing.
        QStringList shown;
        ASSERT_TRUE(test::processEventsUntil([&] {
            if (shown.isEmpty() || shown.last() != statusText()) {
                shown << statusText();
            }
            return cycle.status().consecutiveFailures > failures + 2;
        }));
        const QString tryingAgain = QLatin1Char(' ') + uiText(QStringLiteral("TryingAgain"));
        const QString nextTry = QLatin1Char(' ') + uiText(QStringLiteral("NextTry")) + QLatin1Char(' ');
        // What the upload worker says as it starts is told as the next try.
        TheMainWindow->showStatus(uiText(QStringLiteral("Uploading")) + QLatin1Char('.'));
        shown << statusText();
        for (const QString& line : shown) {
            EXPECT_TRUE(line.startsWith(failedAt)) << line.toStdString();
            EXPECT_TRUE(line.contains(QLatin1String("553 Could not create file: the folder /webcam/garden/pictures")))
                << line.toStdString();
            // What comes before the tail is shortened at its end only.
            const qsizetype tail =
                line.endsWith(tryingAgain) ? line.size() - tryingAgain.size() : line.indexOf(nextTry);
            ASSERT_GT(tail, 0) << line.toStdString();
            const QString head = line.left(tail);
            EXPECT_FALSE(head.chopped(1).contains(QChar(0x2026))) << line.toStdString();
        }
        EXPECT_TRUE(shown.last().endsWith(tryingAgain)) << shown.last().toStdString();
        // A few lines, each within the panel, and the panel within the window.
        const QStringList lines = TheMainWindow->statusLabel->text().split(QLatin1Char('\n'));
        EXPECT_GE(lines.size(), 2);
        EXPECT_LE(lines.size(), 3);
        for (const QString& line : lines) {
            EXPECT_LE(TheMainWindow->statusLabel->fontMetrics().horizontalAdvance(line),
                      TheMainWindow->buttonPanel->width() - TheMainWindow->statusLabel->x())
                << line.toStdString();
        }
        const QRect label(TheMainWindow->statusLabel->mapTo(TheMainWindow, QPoint()),
                          TheMainWindow->statusLabel->size());
        EXPECT_TRUE(TheMainWindow->rect().contains(label)) << label.bottom() << " " << label.right();
        EXPECT_GE(TheMainWindow->statusLabel->height(),
                  int(lines.size()) * TheMainWindow->statusLabel->fontMetrics().lineSpacing());
    }
    TheMainWindow->toggleUploading();
    ASSERT_TRUE(cycleIsOver());

    QTest::mouseClick(TheMainWindow->statusLabel, Qt::LeftButton);
    EXPECT_TRUE(TheServerSettingsWindow->isVisible());
    EXPECT_TRUE(TheServerSettingsWindow->transferLogView->toPlainText().contains(QString::fromUtf8(reason)));
    TheServerSettingsWindow->hide();
}

// A server that takes the connection and does not answer: after the wait the status line says for
// whom the cycle waits and since when, until the transfer ends.
TEST_F(MainWindowTest, TheStatusLineSaysWhenTheServerDoesNotAnswer) {
    test::FakeFtpServer server;
    server.setGreeting({"220-Hello", "220 Ready at last"}, 4000);
    putInForce([&](Settings& s) {
        s.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"), QStringLiteral("/"), true};
    });
    putInForce([&](Settings& s) { s.upload.refreshSeconds = 60; });
    openTestPattern();
    UploadCycle& cycle = TheMainWindow->uploadCycle();
    TheMainWindow->serverConnection().setWaitNoticeAfter(std::chrono::milliseconds(1000));
    TheMainWindow->toggleUploading();
    const QTime started = QTime::currentTime();
    cycle.runCycle();
    const QString waiting = QStringLiteral("Waiting for %1 to answer (since ").arg(server.hostText());
    ASSERT_TRUE(test::processEventsUntil([&] { return statusText().startsWith(waiting); }, 3500))
        << statusText().toStdString();
    const QTime since = QTime::fromString(statusText().mid(waiting.size(), 8), QStringLiteral("HH:mm:ss"));
    EXPECT_LE(std::abs(since.secsTo(started)), 2) << statusText().toStdString();
    // The worker's progress does not hide it while the server keeps silent.
    EXPECT_FALSE(test::processEventsUntil([&] { return !statusText().startsWith(waiting); }, 1500))
        << statusText().toStdString();
    ASSERT_TRUE(cycleIsOver());
    EXPECT_TRUE(statusText().startsWith(QStringLiteral("Last upload: "))) << statusText().toStdString();
    TheMainWindow->toggleUploading();
    TheMainWindow->serverConnection().setWaitNoticeAfter(ServerWaitWatch::NoticeAfter);
}

// A camera that stops (a snapshot camera that answers every request with 503) shows as a failed
// upload does: its reason in the status line through the countdown, the tray's warning, and the live
// picture greyed with the time of its last frame; all until a picture comes again.
TEST_F(MainWindowTest, ANetworkCameraThatStopsIsShownUntilAPictureComesAgain) {
    test::HttpCamera camera;
    ASSERT_TRUE(camera.isRunning());
    ASSERT_TRUE(
        addNetworkCamera(*newNetworkCamera(QStringLiteral("Garden"), camera.address(QStringLiteral("/snapshot.jpg")))));
    CaptureDeviceList::program().loadNetworkCameras();
    // The program's device list outlives the test: the camera leaves it with the test.
    const std::unique_ptr<void, void (*)(void*)> forget(&camera, [](void*) {
        TheMainWindow->cameraView->setDriverOpen(false);
        (void)removeNetworkCamera(QStringLiteral("Garden"));
        CaptureDeviceList::program().loadNetworkCameras();
    });
    test::FakeFtpServer server;
    putInForce([&](Settings& s) {
        s.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"), QStringLiteral("/"), true};
    });
    putInForce([&](Settings& s) {
        s.upload.refreshSeconds = 60;
        s.program.keepTrying = true;
    });
    TheMainWindow->cameraView->setDriverIndex(int(CaptureDeviceList::program().drivers().size()) - 1);
    TheMainWindow->cameraView->setDriverOpen(true);
    ASSERT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
    ASSERT_TRUE(TheMainWindow->cameraView->driver() && TheMainWindow->cameraView->driver()->isNetworkCamera());
    TheMainWindow->toggleLivePicture();
    TheMainWindow->show();
    auto* tray = TheMainWindow->findChild<QSystemTrayIcon*>();
    const auto warns = [&] {
        return tray->icon().pixmap(22).toImage() == applicationIcon(IconBadge::Warning).pixmap(22).toImage();
    };
    const auto pictureIsGrey = [] { return TheMainWindow->cameraView->liveView()->grab().toImage().allGray(); };
    UploadCycle& cycle = TheMainWindow->uploadCycle();
    TheMainWindow->toggleUploading();
    cycle.runCycle();
    ASSERT_TRUE(cycleIsOver());
    ASSERT_EQ(cycle.status().consecutiveFailures, 0);
    ASSERT_TRUE(test::processEventsUntil([&] { return !pictureIsGrey(); }));

    camera.setDown(true);
    // A snapshot already on its way when the camera went down may still give one cycle its picture.
    for (int cycles = 0; cycles < 3 && cycle.status().consecutiveFailures == 0; ++cycles) {
        cycle.runCycle();
        ASSERT_TRUE(cycleIsOver(30000));
    }
    ASSERT_EQ(cycle.status().consecutiveFailures, 1);
    const QString reason = cycle.status().lastError;
    const QString failure = QStringLiteral("No picture from the camera since ");
    for (int tick = 0; tick < 3; ++tick) {
        TheMainWindow->uploadTimerTick();
        EXPECT_TRUE(statusText().startsWith(failure)) << statusText().toStdString();
        EXPECT_TRUE(TheMainWindow->statusLabel->toolTip().contains(reason))
            << TheMainWindow->statusLabel->toolTip().toStdString();
    }
    EXPECT_TRUE(warns());
    EXPECT_TRUE(TheMainWindow->cameraView->isPictureStale());
    EXPECT_TRUE(TheMainWindow->cameraView->liveView()->isVisible());
    EXPECT_TRUE(pictureIsGrey());

    camera.setDown(false);
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            cycle.runCycle();
            return cycleIsOver(30000) && cycle.status().consecutiveFailures == 0;
        },
        60000));
    TheMainWindow->uploadTimerTick();
    EXPECT_TRUE(statusText().startsWith(QStringLiteral("Last upload: "))) << statusText().toStdString();
    EXPECT_FALSE(warns());
    EXPECT_FALSE(TheMainWindow->cameraView->isPictureStale());
    TheMainWindow->toggleUploading();
}

} // namespace
} // namespace skyloupe
