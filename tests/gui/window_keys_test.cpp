// The keyboard in the windows, and the way a new user walks from the first start: Enter saves and
// Escape cancels in every settings window, Enter chooses a language, Escape and Ctrl+W close the
// manual, the keyboard comes back to the window that opened a dialog, closing while uploading asks
// first, and the first start shows a live picture and where to go next.

#include "core/program_state.h"
#include "core/settings_store.h"
#include "gui/camera_view.h"
#include "gui/error_box.h"
#include "gui/image_settings_window.h"
#include "gui/language_window.h"
#include "gui/manual_window.h"
#include "gui/program_fixture.h"
#include "gui/program_settings_window.h"
#include "gui/running_instance.h"
#include "gui/source_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace skyloupe {
namespace {

class WindowKeysTest : public ProgramTest {
protected:
    // A stored number or flag as text: "(none)" where the file lacks it.
    static QString stored(const QString& name) {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, false);
        return store.valueExists(name) ? QString::number(store.readInteger(name)) : QStringLiteral("(none)");
    }

    static bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 15000); }
};

// Each settings window: a value typed into a box and confirmed with Enter is saved and the window
// closes; Escape closes it and saves nothing.
TEST_F(WindowKeysTest, EnterSavesAndEscapeCancelsInEverySettingsWindow) {
    startInEnglish();
    struct Case {
        const char* window;
        std::function<void(const std::function<void(QWidget*)>&)> open; // runs the steps while it is shown
        std::function<QWidget*(int)> typeValue;                         // answers the box typed in
        const char* storedName;
    };
    const Case cases[] = {
        {"image settings",
         [](const std::function<void(QWidget*)>& steps) {
             TheImageSettingsWindow->openFromMainWindow();
             steps(TheImageSettingsWindow);
         },
         [](int value) {
             TheImageSettingsWindow->qualityEdit->setValue(value);
             return TheImageSettingsWindow->qualityEdit;
         },
         "jpeg quality"},
        {"program settings",
         [this](const std::function<void(QWidget*)>& steps) {
             test::whenModalShown(&watches, [steps](QWidget* modal) {
                 steps(modal);
                 if (modal->isVisible()) {
                     modal->close();
                 }
             });
             TheMainWindow->programSettingsAction->trigger();
         },
         [](int value) {
             TheProgramSettingsWindow->sunOffsetEdit->setValue(value);
             return TheProgramSettingsWindow->sunOffsetEdit;
         },
         "sun offset"},
        {"FTP settings",
         [](const std::function<void(QWidget*)>& steps) {
             TheMainWindow->openServerSettings();
             steps(TheServerSettingsWindow);
         },
         [](int value) {
             TheServerSettingsWindow->intervalEdit->setValue(value);
             return TheServerSettingsWindow->intervalEdit;
         },
         "refresh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        bool closedByEnter = false;
        c.open([&](QWidget* window) {
            QTest::keyClick(c.typeValue(42), Qt::Key_Return);
            closedByEnter = waitUntil([window] { return !window->isVisible(); });
        });
        EXPECT_TRUE(closedByEnter);
        EXPECT_EQ(stored(QString::fromUtf8(c.storedName)), QStringLiteral("42"));

        bool closedByEscape = false;
        c.open([&](QWidget* window) {
            QTest::keyClick(c.typeValue(17), Qt::Key_Escape);
            closedByEscape = waitUntil([window] { return !window->isVisible(); });
        });
        EXPECT_TRUE(closedByEscape);
        EXPECT_EQ(stored(QString::fromUtf8(c.storedName)), QStringLiteral("42"));
    }
}

TEST_F(WindowKeysTest, EnterChoosesTheLanguageMarkedInTheList) {
    bool accepted = false;
    test::whenModalShown(&watches, [&](QWidget* modal) {
        ASSERT_EQ(modal, TheLanguageWindow);
        TheLanguageWindow->languageList->setFocus();
        TheLanguageWindow->languageList->setCurrentItem(
            TheLanguageWindow->languageList->findItems(QStringLiteral("English"), Qt::MatchExactly).value(0));
        QTest::keyClick(TheLanguageWindow->languageList, Qt::Key_Return);
        accepted = !TheLanguageWindow->isVisible();
        if (TheLanguageWindow->isVisible()) {
            TheLanguageWindow->reject();
        }
    });
    start();
    runStartup();
    EXPECT_TRUE(accepted);
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readString(QStringLiteral("language")), QStringLiteral("English"));
}

TEST_F(WindowKeysTest, EscapeAndCtrlWCloseTheManual) {
    startInEnglish();
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        TheMainWindow->manualAction->trigger();
        ASSERT_TRUE(TheManualWindow->isVisible());
        TheManualWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(TheManualWindow));
        QTest::keySequence(TheManualWindow->pageView, keys);
        EXPECT_FALSE(TheManualWindow->isVisible());
    }
}

// After a dialog opened from the main window closes, the main window has the keyboard again, so
// that its keys (F2 to F10) work without a click.
TEST_F(WindowKeysTest, TheKeyboardComesBackToTheMainWindowAfterADialogCloses) {
    startInEnglish();
    TheMainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(TheMainWindow));
    const std::pair<const char*, std::function<void()>> dialogs[] = {
        {"source window",
         [this] {
             test::whenModalShown(&watches, [](QWidget*) { TheSourceWindow->chooseButton->click(); });
             TheMainWindow->sourceButton->click();
         }},
        {"error box",
         [this] {
             setErrorBoxPresenter({}); // the real, modal box
             test::whenModalShown(&watches, [](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); });
             showErrorBox(QStringLiteral("Something went wrong"));
             setErrorBoxPresenter([this](const QString& text) { errors.messages << text; });
         }},
        {"program settings",
         [this] {
             test::whenModalShown(&watches, [](QWidget*) { TheProgramSettingsWindow->cancelButton->click(); });
             TheMainWindow->programSettingsAction->trigger();
         }},
    };
    for (const auto& [name, openAndClose] : dialogs) {
        SCOPED_TRACE(name);
        openAndClose();
        EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == TheMainWindow; }, 3000))
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    }
}

// F10 while uploading is on asks first; No keeps the program running, Yes ends it; with the question
// switched off in the program settings, it ends at once.
TEST_F(WindowKeysTest, ClosingWhileUploadingAsksFirstUnlessSwitchedOff) {
    startInEnglish();
    EXPECT_TRUE(inForce().program.askBeforeQuitting); // asks unless the settings say otherwise
    TheMainWindow->toggleUploading();
    ASSERT_TRUE(TheMainWindow->uploadCycle().isUploadingOn());

    QString question;
    test::whenModalShown(&watches, [&](QWidget* box) {
        question = static_cast<QMessageBox*>(box)->text();
        QTest::keyClick(box, Qt::Key_Escape); // No
    });
    TheMainWindow->exitAction->trigger();
    EXPECT_EQ(question, QStringLiteral("Uploading is on. Close the program and stop uploading?"));
    EXPECT_TRUE(TheMainWindow->isVisible());

    test::whenModalShown(&watches, [](QWidget*) {
        EXPECT_TRUE(TheProgramSettingsWindow->askBeforeQuittingCheck->isChecked());
        TheProgramSettingsWindow->askBeforeQuittingCheck->click();
        TheProgramSettingsWindow->saveButton->click();
    });
    TheMainWindow->programSettingsAction->trigger();
    EXPECT_EQ(stored(QStringLiteral("ask before quitting")), QStringLiteral("0"));
    bool asked = false;
    test::whenModalShown(&watches, [&](QWidget* box) {
        asked = true;
        box->close();
    });
    QTimer::singleShot(0, TheMainWindow, [] { TheMainWindow->exitAction->trigger(); });
    EXPECT_EQ(runUntilProgramEnds(), 0);
    EXPECT_FALSE(asked);
}

TEST_F(WindowKeysTest, TheDailyTimelapseCannotBeSavedWithoutAFolderForTheCopies) {
    startInEnglish();
    ASSERT_TRUE(inForce().upload.imagesDirectory.isEmpty());
    test::whenModalShown(&watches, [](QWidget*) {
        TheProgramSettingsWindow->dailyTimelapseCheck->setChecked(true);
        TheProgramSettingsWindow->saveButton->click();
        EXPECT_TRUE(TheProgramSettingsWindow->isVisible()); // refused: the window stays for a correction
        TheProgramSettingsWindow->cancelButton->click();
    });
    TheMainWindow->programSettingsAction->trigger();
    EXPECT_EQ(stored(QStringLiteral("timelapse daily")), QStringLiteral("(none)"));
    ASSERT_EQ(errors.messages.size(), 1);
    EXPECT_TRUE(errors.messages.first().contains(QStringLiteral("no folder for the copies is set")))
        << errors.messages.first().toStdString();

    // With a folder, it is saved.
    putInForce([&](Settings& s) { s.upload.imagesDirectory = home.path(); });
    test::whenModalShown(&watches, [](QWidget*) {
        TheProgramSettingsWindow->dailyTimelapseCheck->setChecked(true);
        TheProgramSettingsWindow->saveButton->click();
    });
    TheMainWindow->programSettingsAction->trigger();
    EXPECT_EQ(stored(QStringLiteral("timelapse daily")), QStringLiteral("1"));
}

// The first start, as a new user meets it after choosing the language: the live picture of the
// first camera (here none: the test pattern), "Stop" on the button that stops it, one line that says
// where to set up the server, and the source window with the driver in use marked, so that Enter
// opens it.
TEST_F(WindowKeysTest, TheFirstStartShowsTheLivePictureAndWhereToGoNext) {
    const std::pair<const char*, const char*> languages[] = {
        {"Polski", "Ustaw serwer: FTP → Ustawienia (F5)"},
        {"English", "Set up the server: FTP → Settings (F5)"},
    };
    for (const auto& [languageName, hint] : languages) {
        const char* language = languageName; // (a lambda cannot capture a structured binding before C++20's fix)
        SCOPED_TRACE(language);
        windows.reset();
        test::IsolatedHome freshHome;
        test::whenModalShown(&watches, [language](QWidget*) {
            TheLanguageWindow->languageList->setCurrentItem(
                TheLanguageWindow->languageList->findItems(QString::fromUtf8(language), Qt::MatchExactly).value(0));
            TheLanguageWindow->okButton->click();
        });
        start();
        runStartup();
        EXPECT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
        EXPECT_TRUE(TheMainWindow->cameraView->isPreviewing());
        EXPECT_EQ(TheMainWindow->livePictureButton->text(), uiText(QStringLiteral("Stop")));
        EXPECT_TRUE(TheMainWindow->statusLabel->isVisible());
        EXPECT_EQ(TheMainWindow->statusLabel->text(), QString::fromUtf8(hint));
    }

    int marked = -2;
    test::whenModalShown(&watches, [&](QWidget*) {
        marked = TheSourceWindow->cameraChoice->currentIndex();
        QTest::keyClick(TheSourceWindow->cameraChoice, Qt::Key_Return);
    });
    TheMainWindow->sourceButton->click();
    EXPECT_EQ(marked, 0); // the test pattern, in use
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(TheMainWindow->cameraView->isPreviewing()); // the live picture goes on from the chosen source
    EXPECT_EQ(TheMainWindow->livePictureButton->text(), QStringLiteral("Stop"));

    // Stopped, then a source chosen: the button offers to show the picture.
    TheMainWindow->livePictureButton->click();
    test::whenModalShown(&watches, [](QWidget*) { TheSourceWindow->chooseButton->click(); });
    TheMainWindow->sourceButton->click();
    EXPECT_FALSE(TheMainWindow->cameraView->isPreviewing());
    EXPECT_EQ(TheMainWindow->livePictureButton->text(), QStringLiteral("Show picture"));

    // A server saved: the line goes.
    TheMainWindow->openServerSettings();
    TheServerSettingsWindow->hostEdit->setText(QStringLiteral("ftp.example.org"));
    saveFtpWindow();
    EXPECT_FALSE(TheMainWindow->statusLabel->isVisible());
    windows.reset();
}

// The server settings window in each language: a label's text keeps its distance from its box, the test button
// fits its text with room to its edges, and the interval's label never leaves its last word alone on
// a line ("co" in Polish).
TEST_F(WindowKeysTest, TheFtpWindowsTextsKeepTheirRoomInEveryLanguage) {
    QFile::copy(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/Deutsch.ini"),
                programDir.filePath(QStringLiteral("languages/Deutsch.ini")));
    startInEnglish();
    for (const char* language : {"Deutsch", "English", "Polski"}) {
        SCOPED_TRACE(language);
        TheMainWindow->applyLanguageFile(
            programDir.filePath(QStringLiteral("languages/%1.ini").arg(QString::fromUtf8(language))));
        TheMainWindow->openServerSettings();
        const std::pair<QLabel*, QWidget*> rows[] = {
            {TheServerSettingsWindow->tlsLabel, TheServerSettingsWindow->tlsChoice},
            {TheServerSettingsWindow->copyNamesLabel, TheServerSettingsWindow->copyNamesChoice}};
        for (const auto& [label, box] : rows) {
            const int textEnd = label->x() + label->fontMetrics().horizontalAdvance(label->text());
            EXPECT_GE(box->x() - textEnd, 4) << label->text().toStdString();
        }
        QPushButton* test = TheServerSettingsWindow->testButton;
        EXPECT_GE(test->width() - test->sizeHint().width(), 8) << test->text().toStdString();

        QLabel* interval = TheServerSettingsWindow->intervalLabel;
        QTextLayout layout(interval->text(), interval->font());
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(interval->contentsRect().width());
            lines << interval->text().mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.size() == 1 || lines.last().contains(QChar::Nbsp) || lines.last().contains(QLatin1Char(' ')))
            << lines.join(QLatin1Char('|')).toStdString();
        TheServerSettingsWindow->cancelButton->click();
    }
}

// At a large scale on a small screen the server settings window is no taller than the screen, and its page
// scrolls to every control.
TEST_F(WindowKeysTest, TheFtpWindowFitsALowScreenAndScrolls) {
    startInEnglish();
    const int screenHeight = TheServerSettingsWindow->screen()->availableGeometry().height();
    TheServerSettingsWindow->openFromMainWindow(screenHeight + 300); // as 478 is at twice the scale on 1000 pixels
    EXPECT_LE(TheServerSettingsWindow->height(), screenHeight);
    auto* scroll = TheServerSettingsWindow->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    scroll->ensureWidgetVisible(TheServerSettingsWindow->saveButton);
    const QPoint save = TheServerSettingsWindow->saveButton->mapTo(
        TheServerSettingsWindow, QPoint(0, TheServerSettingsWindow->saveButton->height()));
    EXPECT_LE(save.y(), TheServerSettingsWindow->height());
    TheServerSettingsWindow->cancelButton->click();
    TheServerSettingsWindow->openFromMainWindow(478);
    EXPECT_EQ(TheServerSettingsWindow->size(), QSize(512, 478)); // where it fits, as designed
}

// Failing cycles that repeat are counted in the log; a language change in the middle of such a
// repetition tells its count in the language of the lines it repeats, and the lines after the change
// are all in the new one.
TEST_F(WindowKeysTest, AfterALanguageChangeTheLogSpeaksTheNewLanguage) {
    startInEnglish();
    TheMainWindow->cameraView->setDriverIndex(0);
    TheMainWindow->cameraView->setDriverOpen(true);
    ASSERT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
    putInForce([&](Settings& s) {
        s.server.host = QStringLiteral("host.invalid");
        s.upload.refreshSeconds = 1;
    });
    TheMainWindow->toggleUploading();
    QTest::qWait(4500); // a few failing cycles, the later ones repeats
    TheMainWindow->applyLanguageFile(programDir.filePath(QStringLiteral("languages/Polski.ini")));
    QTest::qWait(2500);
    TheMainWindow->toggleUploading();
    const QStringList lines =
        TheServerSettingsWindow->transferLogView->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const auto isPolish = [](const QString& line) {
        return line.contains(QStringLiteral("Nie można")) || line.contains(QStringLiteral("Błąd")) ||
               line.contains(QStringLiteral("jeszcze"));
    };
    const qsizetype firstPolish = std::find_if(lines.begin(), lines.end(), isPolish) - lines.begin();
    ASSERT_LT(firstPolish, lines.size()) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(lines.at(firstPolish).contains(QStringLiteral("jeszcze"))) // a count of English lines
        << lines.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = firstPolish; i < lines.size(); ++i) {
        EXPECT_TRUE(isPolish(lines.at(i))) << lines.at(i).toStdString();
    }
}

// A second start of the windowed program hands "show yourself" to the running one over its socket.
TEST_F(WindowKeysTest, ASecondStartAsksTheRunningProgramToShowItsWindow) {
    const QString name = runningWindowSocketName(SettingsStore::defaultFilePath());
    EXPECT_FALSE(askRunningWindowToShow(name)); // none runs
    int shown = 0;
    const RunningWindowServer server(name, [&] { ++shown; });
    ASSERT_TRUE(server.isListening());
    bool answered = false;
    std::thread second([&] { answered = askRunningWindowToShow(name); });
    static_cast<void>(QTest::qWaitFor([&] { return shown > 0; }, 10000));
    second.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(shown, 1);
}

} // namespace
} // namespace skyloupe
