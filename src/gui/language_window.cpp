/*
 * Lists the ".ini" files in the languages folder by name and stores the marked name as the
 * program's language setting. The list is rebuilt each time the dialog is shown. OK, a
 * double-click or Enter all lead to acceptChoice, which writes the name and closes the dialog as
 * accepted. With nothing marked it shows a prompt in both languages and stays open.
 */
#include "gui/language_window.h"

#include "core/app_paths.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "gui/error_box.h"
#include "gui/window_design.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

namespace skyloupe {

LanguageWindow::LanguageWindow(QWidget* parent)
    : QDialog(parent), promptLabel(new QLabel(QStringLiteral("Select the language / Wybierz język"), this)),
      languageList(new QListWidget(this)), okButton(new QPushButton(QStringLiteral("OK"), this)) {
    applyWindowDesign(*this, {"FLanguage", QStringLiteral("Language"), {187, 181}, WindowBorder::Tool, StaysOnTop::No});
    promptLabel->setObjectName(QStringLiteral("Label1"));
    promptLabel->move(6, 8);
    promptLabel->adjustSize();
    // The designed width fits the prompt in the designed font; widen the window where this font is wider.
    const int width = std::max(187, promptLabel->width() + 12);
    // A prompt 200 pixels wide gives 212; the list and the OK button below are placed from this
    // width, not the designed 187.
    setFixedSize(width, 181);
    centreOnScreen(*this);
    languageList->setObjectName(QStringLiteral("LLang"));
    languageList->setGeometry(6, 26, width - 14, 113);
    languageList->setSelectionMode(QAbstractItemView::SingleSelection);
    okButton->setObjectName(QStringLiteral("bTest"));
    okButton->setGeometry(width - 61, 146, 53, 25);
    // Enter chooses the language marked in the list, as OK does.
    okButton->setAutoDefault(false);
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, [this] { runHandler([this] { acceptChoice(); }); });
    connect(languageList, &QListWidget::itemDoubleClicked, this, [this] { runHandler([this] { acceptChoice(); }); });
}

void LanguageWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Rebuilt on every show, so language files added since the last opening appear.
    loadControls();
}

void LanguageWindow::loadControls() {
    const QStringList files =
        QDir(languagesFolder()).entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    languageList->clear();
    for (const QString& file : files) {
        // chopped(4) drops the extension: "English.ini" becomes "English".
        languageList->addItem(file.chopped(4));
    }
    // Nothing starts marked, so pressing OK at once brings up the prompt instead of saving a
    // language.
    languageList->setCurrentRow(-1);
    languageList->clearSelection();
}

void LanguageWindow::acceptChoice() {
    const QList<QListWidgetItem*> selected = languageList->selectedItems();
    if (selected.isEmpty()) {
        QMessageBox box(QMessageBox::NoIcon, QString(),
                        QStringLiteral("Please select the language / Proszę wybrać język"), QMessageBox::Ok);
        box.exec();
        return;
    }
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    // The stored text is the file name without ".ini".
    store.writeString(LanguageValueName, selected.first()->text());
    accept();
}

} // namespace skyloupe
