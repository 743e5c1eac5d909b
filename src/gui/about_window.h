#pragma once

#include <QDialog>

class QFrame;
class QLabel;

namespace skyloupe {

// The maker of the program, shown in the about window.
struct MakerDetails {
    QString name;
    QString webAddress;
    QString emailAddress;
};
const MakerDetails& programMaker();

// AboutWindow, the about window: the program's banner, name and version, and its maker's name, web
// address and e-mail address, which open in the desktop's browser and mail program. Created once at
// start, shown without blocking and hidden afterwards.
class AboutWindow final : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);

    QLabel* ITlo;
    QLabel* Label5;
    QLabel* Label6;
    QFrame* Bevel1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QFrame* Shape1;

    void Label2Click();
    void Label3Click();
};

} // namespace skyloupe
