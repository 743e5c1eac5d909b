#pragma once

#include "cycle/transfer_log.h"
#include "station/station.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>

class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace skyloupe {

class CameraView;
class RepeatedFailureBox;

// Whether the command line asks to start in the notification area: the first argument is exactly "/tray".
bool startsInTray(const QStringList& arguments);

// The camera directory's search page for `phrase`, which is sent percent-encoded as UTF-8.
QString cameraSearchAddress(const QString& directoryAddress, const QString& phrase);
// Help → Manual: the manual window at the start page of the current language.
void openManual();
// Opens a web address with the desktop's default browser; one that cannot be opened is let go.
void openWebAddress(const QString& address);
// Shows a window, or brings it to the front when it is already shown.
void showAndRaise(QWidget& window);

// Save As's two file types, in the order of its dialog.
enum class SaveAsType { Jpeg, Bitmap };

// The main window: the live picture, the button panel, the menus, and the notification-area icon.
// It hosts the program's station and shows what its upload cycle does: the countdown label, the upload
// timer and the switch in the FTP menu are its own, and the log lines go to the server settings window.
class MainWindow final : public QMainWindow, public CycleHost {
    Q_OBJECT
public:
    // `arguments` is the whole command line, the program's path first.
    explicit MainWindow(const QStringList& arguments);
    ~MainWindow() override;

    // Makes the language file at `path` current and sets every window's texts from it.
    void applyLanguageFile(const QString& path);
    // Keeps the window above all others, or makes it an ordinary one again, in the same place and
    // as visible as it was.
    void setAlwaysOnTop(bool onTop);

    // Shows the window as the program starts: hidden when asked for with "/tray" and a notification
    // area is there to bring it back, shown otherwise. Asked for "/tray" before there is a
    // notification area (a panel that starts after the program, as at log-on), the window hides
    // once one appears within two minutes.
    void showAtStart();
    // Shows the window from the notification area and brings it to the front.
    void showFromTray();
    // Whether a notification area shows the program's icon, so that the window may hide into it.
    static bool hasNotificationArea();

    // Designed controls.
    CameraView* cameraView;
    QMenu* programMenu;
    QAction* programSettingsAction;
    QAction* exitAction;
    QMenu* imageMenu;
    QAction* saveAsAction;
    QAction* copyAction;
    QAction* imageSettingsAction;
    QAction* sourceAction;
    QAction* formatAction;
    QAction* cameraPropertiesAction;
    QMenu* uploadMenu;
    QAction* uploadSwitchAction;
    QAction* serverSettingsAction;
    QMenu* cameraDirectoryMenu;
    QAction* searchDirectoryAction;
    QAction* browseDirectoryAction;
    QAction* forumAction;
    QMenu* helpMenu;
    QAction* manualAction;
    QAction* aboutAction;
    QMenu* trayMenu;
    QAction* trayOpenAction;
    QAction* trayExitAction;
    QWidget* buttonPanel;
    QLabel* backgroundPicture;
    QLabel* statusLabel;
    QPushButton* livePictureButton;
    QPushButton* sourceButton;
    QPushButton* serverSettingsButton;
    QTimer* startupTimer;
    QTimer* uploadTimer;
    QFileDialog* saveDialog;

    // The start-up sequence; runs once, right after the event loop starts.
    void startUp();
    // The live picture on and off; chooses a source first when no driver is open.
    void toggleLivePicture();
    // Chooses the capture source in the source window and reopens the driver.
    void chooseSource();
    // Maximises the window, or restores it when it is not in its normal state.
    void toggleMaximised();
    // The preview button's caption for the live picture's state: "Stop" while it is shown.
    void showPreviewButton();
    // While no server is set up and uploading is off, the status line says to set one up (FTP →
    // Settings); once one is, that line goes.
    void showNextStep();
    // Applies the program settings window's display settings to the live picture.
    void applyDisplaySettings();
    // Starts or stops uploading (F9).
    void toggleUploading();
    // The upload timer's one-second tick: the countdown, and a cycle when it reaches the interval.
    void uploadTimerTick();
    // Opens the server settings window, not modal, at its designed height with a fixed border.
    void openServerSettings();
    // Save As (Ctrl+S): asks for a file in saveDialog, then saveFrameAs.
    void saveAs();
    // Grabs a frame into a frame file of its own, finishes it and writes it to `path` as `type`; the
    // boxes say how it went.
    void saveFrameAs(const QString& path, SaveAsType type);
    // Copy (Ctrl+C): the grabbed frame, as it came from the camera, to the clipboard.
    void copyFrame();
    // Asks for a phrase and opens the camera directory's search page for it.
    void searchCameraDirectory();

    // The station: the settings in force, the connection, the upload cycle and the daily video.
    Station& station() { return *m_station; }
    ServerConnection& serverConnection() { return m_station->connection(); }
    // Every line of uploads, connects and cycles; the server settings window's log view shows it and
    // keeps the file.
    TransferLog& transferLog() { return m_station->transferLog(); }
    UploadCycle& uploadCycle() { return m_station->cycle(); }
    // The client height of the server settings window, fixed at the end of start-up.
    int serverWindowHeight() const { return m_serverWindowHeight; }
    // Whether the start-up sequence has ended, with the FTP password read from the keyring (or known
    // to be unknown) and uploading at start begun; the keyring answers after startupTimer's step.
    bool isStartupDone() const { return m_isStartupDone; }
    // A fresh frame grabbed now, on this thread, for Save As and the image settings' preview; the
    // camera opened first where the cycle would open it. Nothing when no frame came.
    std::optional<Bitmap> grabFrameNow();

    // The upload cycle's steps (CycleHost).
    void appendLogLine(const QString& line) override;
    void showStatus(const QString& text) override;
    void serverWaiting(const std::optional<ServerWait>& wait) override;
    void uploadTimerOn() override;
    void uploadTimerOff() override;
    void setStatusVisible(bool visible) override;
    void setSwitchCaption(const QString& caption) override;
    void showLastUploadFailed(bool failed) override;
    void showStatusLine(const StatusLine& line) override;
    void showCameraFailed(bool failed, const QDateTime& lastFrame) override;
    void cycleStarted() override { transferLog().cycleStarted(); }
    void cycleReported(const CycleStatus& status, bool failed) override;
    Result<FrameGrab> cycleFrameGrab() override;
    void frameNotSaved(const QString& reason) override;
    void showError(const QString& message) override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createWindow(const QStringList& arguments);
    void createMenus();
    void createPanel();
    bool settleLanguage();
    void reopenStoredDriver();
    // Follows a change of the settings in force: the window kept on top, the live picture's display,
    // the hint to set up a server.
    void followSettings(const Settings& before, const Settings& after);
    void placeButtons();
    void fitButtons();
    void showSaveDialogTexts();
    // Lays the status line out in the label: up to three lines at the panel's width, the text
    // shortened at its end so that the tail stays; the panel grows by the lines past the first.
    void layOutStatus();
    void showTrayBadge();
    QSystemTrayIcon* m_trayIcon = nullptr;
    StatusLine m_statusLine;
    bool m_isUploadFailed = false;
    bool m_isCameraFailed = false;
    bool m_trayAskedFor = false; // "/tray"
    bool m_startInTray = false;  // "/tray", and a notification area was there at the start
    bool m_isStartupDone = false;
    bool m_isFirstStart = false; // the language was chosen in this run
    // The upload worker's latest progress text, shown again when a wait for the server ends.
    QString m_workerStatus;
    std::unique_ptr<Station> m_station;
    int m_serverWindowHeight = 0;
    RepeatedFailureBox* m_failureBox; // a failing cycle's message: one box, updated at each failure
    // The countdown is off while the failure box is shown, until the user closes it ("keep trying" off).
    bool m_isCountdownHeldByBox = false;
};

} // namespace skyloupe
