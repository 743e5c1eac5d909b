/*
 * Tests for the language chooser. Each test gets a fixture that writes language files into a
 * temporary program folder and points the program's folder lookup at it. The tests then drive the
 * window through its list and OK button. They check the list's order, that the list is refilled
 * with nothing selected on each show, that OK with no choice asks and stores nothing, and that the
 * stored name leads back to the right file.
 */
#include "core/app_paths.h"
#include "core/languages.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "gui/language_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

class LanguageWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // Only the four .ini files should be listed, with "notes.txt" left out. "Deutsch.INI" has
        // an upper-case extension. Each file's Save value is its own file name, so a later read
        // shows which file was opened.
        for (const char* name : {"polski.ini", "English.ini", "Deutsch.INI", "angielski.ini", "notes.txt"}) {
            test::writeFile(programDir.filePath(QStringLiteral("languages/") + QString::fromUtf8(name)),
                            "[language]\nSave=" + QByteArray(name) + "\n");
        }
        locateProgramFolders(programDir.path());
    }

    QStringList listed() const {
        QStringList lines;
        for (int row = 0; row < window.languageList->count(); ++row) {
            lines << window.languageList->item(row)->text();
        }
        return lines;
    }

    // Declared before window, so it is built before the window and destroyed after it.
    test::IsolatedHome home;
    QTemporaryDir programDir;
    LanguageWindow window;
    // Context object handed to test::whenModalShown for its watchers.
    QObject watches;
};

TEST_F(LanguageWindowTest, ListsTheLanguagesSortedWithoutRegardToCaseNothingSelected) {
    window.show();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("angielski"), QStringLiteral("Deutsch"), QStringLiteral("English"),
                                     QStringLiteral("polski")}));
    EXPECT_TRUE(window.languageList->selectedItems().isEmpty());

    // Row 1 is "Deutsch". It is selected before hiding, so the second show must clear it.
    window.languageList->setCurrentRow(1);
    window.hide();
    window.show(); // shown again: filled again, nothing selected
    EXPECT_EQ(listed().size(), 4);
    EXPECT_TRUE(window.languageList->selectedItems().isEmpty());
}

// The message box is answered at once by the watcher. The window must stay open with no "language"
// value written.
TEST_F(LanguageWindowTest, OkWithoutAChoiceAsksInBothLanguagesAndStoresNothing) {
    window.show();
    QString asked;
    QString title;
    test::whenModalShown(&watches, [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        asked = box->text();
        title = box->windowTitle();
        box->accept();
    });
    window.okButton->click();
    EXPECT_EQ(asked, QStringLiteral("Please select the language / Proszę wybrać język"));
    EXPECT_EQ(title, QString());
    EXPECT_TRUE(window.isVisible());
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    EXPECT_FALSE(store.valueExists(QStringLiteral("language")));
}

TEST_F(LanguageWindowTest, StoresTheChosenLineExactlyAsShown) {
    window.show();
    // In the sorted order angielski, Deutsch, English, polski, row 3 is "polski".
    window.languageList->setCurrentRow(3);
    window.okButton->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Accepted);
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readString(QStringLiteral("language")), QStringLiteral("polski"));
    EXPECT_EQ(languageFilePath(store.readString(QStringLiteral("language"))),
              programDir.filePath(QStringLiteral("languages/polski.ini")));
}

TEST_F(LanguageWindowTest, AFileWithAnUpperCaseExtensionIsOpenedByItsRealName) {
    window.show();
    window.languageList->setCurrentRow(1);
    window.okButton->click();
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readString(QStringLiteral("language")), QStringLiteral("Deutsch"));
    const QString path = languageFilePath(store.readString(QStringLiteral("language")));
    EXPECT_EQ(path, programDir.filePath(QStringLiteral("languages/Deutsch.INI")));
    // "Deutsch.INI" is the Save value written in SetUp, which proves the upper-case file itself
    // was read.
    EXPECT_EQ(LanguageFile(path).uiText(QStringLiteral("Save")), QStringLiteral("Deutsch.INI"));
}

} // namespace
} // namespace skyloupe
