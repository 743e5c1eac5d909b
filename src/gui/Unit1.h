#pragma once

#include <QMainWindow>
#include <QStringList>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace skyloupe {

class TVideoCap;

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
    TVideoCap* VideoCap1;
    QMenu* mn_software;
    QAction* mn_sexit;
    QMenu* mn_image;
    QAction* mn_isource;
    QAction* mn_iformat;
    QAction* mn_ipreferences;
    QMenu* PopupMenu1;
    QAction* mnp_open;
    QAction* mnp_exit;
    QWidget* Panel1;
    QLabel* ITlo;
    QLabel* LPozostalo;
    QPushButton* BPreview;
    QPushButton* BSource;
    QTimer* TStart;

    // The start-up sequence; runs once, right after the event loop starts.
    void TStartTimer();
    // The live picture on and off; chooses a source first when no driver is open.
    void BPreviewClick();
    // Chooses the capture source in the source window and reopens the driver.
    void BSourceClick();
    // Maximises the window, or restores it when it is not in its normal state.
    void VideoCap1DblClick();
    // Applies the program settings window's display settings to the live picture.
    void applyDisplaySettings();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(const QStringList& arguments);
    void createMenus();
    void createPanel();
    bool settleLanguage();
    void reopenStoredDriver();
    void placeButtons();
    void fitButtons();
    QSystemTrayIcon* m_trayIcon = nullptr;
    bool m_startInTray = false;
};

} // namespace skyloupe
