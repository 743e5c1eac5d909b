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
    : QDialog(parent), Label1(new QLabel(QStringLiteral("Select the language / Wybierz język"), this)),
      LLang(new QListWidget(this)), bTest(new QPushButton(QStringLiteral("OK"), this)) {
    applyWindowDesign(*this, {"FLanguage", QStringLiteral("Language"), {187, 181}, WindowBorder::Tool, StaysOnTop::No});
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(6, 8);
    Label1->adjustSize();
    // The designed width fits the prompt in the designed font; widen the window where this font is wider.
    const int width = std::max(187, Label1->width() + 12);
    setFixedSize(width, 181);
    centreOnScreen(*this);
    LLang->setObjectName(QStringLiteral("LLang"));
    LLang->setGeometry(6, 26, width - 14, 113);
    LLang->setSelectionMode(QAbstractItemView::SingleSelection);
    bTest->setObjectName(QStringLiteral("bTest"));
    bTest->setGeometry(width - 61, 146, 53, 25);
    // Enter chooses the language marked in the list, as OK does.
    bTest->setAutoDefault(false);
    bTest->setDefault(true);
    connect(bTest, &QPushButton::clicked, this, [this] { runHandler([this] { bTestClick(); }); });
    connect(LLang, &QListWidget::itemDoubleClicked, this, [this] { runHandler([this] { bTestClick(); }); });
}

void LanguageWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void LanguageWindow::FormShow() {
    const QStringList files =
        QDir(languagesFolder()).entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    LLang->clear();
    for (const QString& file : files) {
        LLang->addItem(file.chopped(4));
    }
    LLang->setCurrentRow(-1);
    LLang->clearSelection();
}

void LanguageWindow::bTestClick() {
    const QList<QListWidgetItem*> selected = LLang->selectedItems();
    if (selected.isEmpty()) {
        QMessageBox box(QMessageBox::NoIcon, QString(),
                        QStringLiteral("Please select the language / Proszę wybrać język"), QMessageBox::Ok);
        box.exec();
        return;
    }
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeString(LanguageValueName, selected.first()->text());
    accept();
}

} // namespace skyloupe
