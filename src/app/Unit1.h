#pragma once

#include <QMainWindow>
#include <QStringList>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace skyloupe {

// Whether the command line asks to start in the notification area: the first argument is exactly "/tray".
bool startsInTray(const QStringList& arguments);

// The main window: the live picture, the button panel, the menus, and the notification-area icon.
class TForm1 final : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` is the whole command line, the program's path first.
    explicit TForm1(const QStringList& arguments);
    ~TForm1() override;

    // Makes the language file at `path` current and sets every window's texts from it.
    void ApplyLanguage(const QString& path);

    // Shows the window as the program starts: hidden when asked for with "/tray" and a notification
    // area is there to bring it back, shown otherwise.
    void showAtStart();
    // Shows the window from the notification area and brings it to the front.
    void showFromTray();
    bool hasTrayIcon() const { return m_trayIcon != nullptr; }

    // Designed controls.
    QMenu* mn_software;
    QAction* mn_sexit;
    QMenu* PopupMenu1;
    QAction* mnp_open;
    QAction* mnp_exit;
    QWidget* Panel1;
    QLabel* ITlo;
    QLabel* LPozostalo;
    QTimer* TStart;

    // The start-up sequence; runs once, right after the event loop starts.
    void TStartTimer();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(const QStringList& arguments);
    void createMenus();
    void createPanel();
    bool settleLanguage();

    QWidget* m_pictureArea = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    bool m_startInTray = false;
};

} // namespace skyloupe
