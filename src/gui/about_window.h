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

    QLabel* backgroundPicture;
    QLabel* programNameLabel;
    QLabel* versionLabel;
    QFrame* separatorLine;
    QLabel* makerNameLabel;
    QLabel* webAddressLink;
    QLabel* emailLink;
    QFrame* footerBar;

    void openMakersPage();
    void writeEmail();
};

} // namespace skyloupe
