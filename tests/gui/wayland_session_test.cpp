// The windows in a Wayland session, run by tests/desktop/wayland_test.sh under a Weston compositor.
// A Wayland client cannot place its windows, keep them on top or be told that it was minimised, and
// a desktop without a notification area has no tray: each window must still open, be shown by the
// compositor and take input, and minimising must never hide the window for good.
//
// Keys and clicks go through the platform's input path (QWindow events), as the compositor's would;
// menu shortcuts wait until the compositor has given the keyboard to the window.

#include "gui/about_window.h"
#include "gui/camera_view.h"
#include "gui/image_settings_window.h"
#include "gui/language_window.h"
#include "gui/manual_window.h"
#include "gui/program_fixture.h"
#include "gui/program_settings_window.h"
#include "gui/server_settings_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace skyloupe {
namespace {

class WaylandSessionTest : public ProgramTest {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
        ProgramTest::SetUp();
    }

    // Keys go to the window that the compositor has given the keyboard to.
    static void activate(QWidget* window) {
        // Weston gives it back to the main window a moment after a window over it closes. Where it
        // does not, keys still reach the window; only its menu shortcuts then fail, and say so.
        static_cast<void>(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 3000));
    }

    static void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        activate(window);
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }

    static void type(QWidget* field, const QString& text) {
        activate(field->window());
        field->setFocus();
        for (const QChar c : text) {
            QTest::keyClick(field->window()->windowHandle(), c.toLatin1());
        }
    }

    // A click near the left end of the control, where a check box has its box.
    static void click(QWidget* control) {
        const QPoint at =
            control->mapTo(control->window(), QPoint(std::min(8, control->width() / 2), control->height() / 2));
        QTest::mouseClick(control->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // Shown by the compositor: the window's surface is mapped and has been drawn.
    static bool shown(QWidget* window) { return window->isVisible() && QTest::qWaitForWindowExposed(window, 10000); }

    // Presses the key on `from`, which opens a modal window; checks that the compositor shows it,
    // lets `use` act on it, and closes it with Escape. Returns the modal window's title, empty when
    // none was shown.
    QString openModal(QWidget* from, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                      const std::function<void(QWidget*)>& use = {}) {
        QString title;
        test::whenModalShown(&watches, [&](QWidget* modal) {
            if (shown(modal)) {
                title = modal->windowTitle();
            }
            if (use) {
                use(modal);
            }
            press(modal, Qt::Key_Escape);
            if (modal->isVisible()) {
                title = QStringLiteral("not closed by Escape: ") + title;
                modal->close();
            }
        });
        press(from, key, modifiers);
        return title;
    }
};

TEST_F(WaylandSessionTest, EveryWindowOpensIsShownAndTakesInput) {
    startInEnglish();
    ASSERT_TRUE(shown(TheMainWindow));

    // Image settings: a click on a box, the colour dialog, and Escape.
    press(TheMainWindow, Qt::Key_F3);
    ASSERT_TRUE(shown(TheImageSettingsWindow));
    const bool outline = TheImageSettingsWindow->outlineCheck->isChecked();
    click(TheImageSettingsWindow->outlineCheck);
    EXPECT_NE(TheImageSettingsWindow->outlineCheck->isChecked(), outline);
    QString colourTitle;
    test::whenModalShown(&watches, [&](QWidget* modal) {
        colourTitle = shown(modal) ? modal->windowTitle() : QString();
        press(modal, Qt::Key_Escape);
    });
    click(TheImageSettingsWindow->colorButton);
    EXPECT_FALSE(colourTitle.isEmpty());
    press(TheImageSettingsWindow, Qt::Key_Escape);
    EXPECT_FALSE(TheImageSettingsWindow->isVisible());

    // FTP settings: typing into a box.
    press(TheMainWindow, Qt::Key_F5);
    ASSERT_TRUE(shown(TheServerSettingsWindow));
    TheServerSettingsWindow->hostEdit->clear();
    type(TheServerSettingsWindow->hostEdit, QStringLiteral("cam.example.org"));
    EXPECT_EQ(TheServerSettingsWindow->hostEdit->text(), QStringLiteral("cam.example.org"));
    press(TheServerSettingsWindow, Qt::Key_Escape);
    EXPECT_FALSE(TheServerSettingsWindow->isVisible());

    // Program settings, and the language window opened from it.
    QString languageTitle;
    const QString programTitle = openModal(TheMainWindow, Qt::Key_F2, Qt::NoModifier, [&](QWidget* settings) {
        test::whenModalShown(&watches, [&](QWidget* language) {
            languageTitle = shown(language) ? language->windowTitle() : QString();
            press(language, Qt::Key_Escape);
        });
        click(TheProgramSettingsWindow->languageButton);
        EXPECT_EQ(settings, TheProgramSettingsWindow);
    });
    EXPECT_EQ(programTitle, TheProgramSettingsWindow->windowTitle());
    EXPECT_FALSE(languageTitle.isEmpty());

    // The manual and the about window.
    press(TheMainWindow, Qt::Key_F1);
    EXPECT_TRUE(shown(TheManualWindow));
    TheManualWindow->close();
    TheMainWindow->aboutAction->trigger();
    EXPECT_TRUE(shown(TheAboutWindow));
    press(TheAboutWindow, Qt::Key_Escape);
    EXPECT_FALSE(TheAboutWindow->isVisible());

    // With a camera open: the source window, the two capture dialogs and Save As.
    TheMainWindow->cameraView->setDriverIndex(0);
    TheMainWindow->cameraView->setDriverOpen(true);
    ASSERT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
    ASSERT_TRUE(TheMainWindow->cameraView->isDriverOpen());
    const std::pair<Qt::Key, Qt::KeyboardModifiers> modals[] = {{Qt::Key_F4, Qt::NoModifier},
                                                                {Qt::Key_F6, Qt::NoModifier},
                                                                {Qt::Key_F7, Qt::NoModifier},
                                                                {Qt::Key_S, Qt::ControlModifier}};
    for (const auto& [key, modifiers] : modals) {
        const QString title = openModal(TheMainWindow, key, modifiers);
        EXPECT_FALSE(title.isEmpty()) << QKeySequence(key | modifiers).toString().toStdString();
        EXPECT_FALSE(title.startsWith(QStringLiteral("not closed"))) << title.toStdString();
    }
    EXPECT_TRUE(TheMainWindow->cameraView->isDriverOpen());
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WaylandSessionTest, OnTopAndDesignedPositionsThatCannotBeHonouredBreakNothing) {
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeBool(QStringLiteral("on top"), true);
    startInEnglish();
    ASSERT_TRUE(shown(TheMainWindow));
    EXPECT_TRUE(TheMainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // Switched off in the program settings: the window is made anew and shown again.
    openModal(TheMainWindow, Qt::Key_F2, Qt::NoModifier, [&](QWidget*) {
        click(TheProgramSettingsWindow->alwaysOnTopCheck);
        click(TheProgramSettingsWindow->saveButton);
    });
    EXPECT_FALSE(TheMainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown(TheMainWindow));
    press(TheMainWindow, Qt::Key_F3);
    EXPECT_TRUE(shown(TheImageSettingsWindow));
    TheImageSettingsWindow->close();
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WaylandSessionTest, WithoutANotificationAreaTheWindowIsNeverHidden) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    storeLanguage(QStringLiteral("English"));
    start({QStringLiteral("skyloupe-uploader"), QStringLiteral("/tray")});
    runStartup();
    EXPECT_TRUE(shown(TheMainWindow)) << "/tray with nothing to bring the window back";

    TheMainWindow->setWindowState(Qt::WindowMinimized);
    QTest::qWait(300);
    EXPECT_TRUE(TheMainWindow->isVisible()) << "minimising hid the window";
    // The way back through the icon's menu maps the window anew.
    TheMainWindow->showFromTray();
    EXPECT_FALSE(TheMainWindow->isMinimized());
    EXPECT_TRUE(shown(TheMainWindow));
}

} // namespace
} // namespace skyloupe
