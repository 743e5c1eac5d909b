#pragma once

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace skyloupe {

// The language window: lists the language files and stores the chosen one as "language".
// Its texts are fixed in two languages and never come from a language file.
class LanguageWindow final : public QDialog {
    Q_OBJECT
public:
    explicit LanguageWindow(QWidget* parent = nullptr);

    QLabel* promptLabel;
    QListWidget* languageList;
    QPushButton* okButton;

    void loadControls();
    void acceptChoice();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace skyloupe
