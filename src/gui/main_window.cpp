#include "gui/main_window.h"

#include "core/app_paths.h"
#include "core/datetime_text.h"
#include "core/languages.h"
#include "core/password_vault.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "gui/application.h"
#include "gui/apply_language.h"
#include "gui/camera_view.h"
#include "gui/error_box.h"
#include "gui/language_window.h"
#include "gui/program_windows.h"
#include "gui/server_settings_window.h"
#include "gui/source_window.h"
#include "gui/window_design.h"

#include "gui/about_window.h"
#include "gui/image_settings_window.h"
#include "gui/manual_window.h"
#include "gui/program_settings_window.h"
#include "imaging/bitmap.h"
#include "imaging/frame_finishing.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace skyloupe {

namespace {

constexpr QSize DesignedSize{436, 460};
// Between the FTP button and the window's right edge, and between the two right-hand buttons.
constexpr int RightButtonsMargin = 21;
constexpr int RightButtonsGap = 5;
constexpr int PanelHeight = 55;
constexpr int StatusLeft = 11;
constexpr int StatusTop = 36;
constexpr int StatusRightMargin = 8;
constexpr int StatusMaximumLines = 3;

// `text` broken into the lines it takes at `width`: at spaces, or anywhere in a word wider than that.
QStringList wrappedLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()); // (a line's blank at its end stays)
    }
    layout.endLayout();
    return lines;
}

// The lines of `line` within `maximumLines` at `width`: its text shortened at the end where needed,
// its tail whole.
QStringList fittedLines(const StatusLine& line, const QFont& font, int width, int maximumLines) {
    QStringList lines = wrappedLines(line.whole(), font, width);
    if (lines.size() <= maximumLines) {
        return lines;
    }
    // The longest start of the text that fits with "…" and the tail.
    const QString ellipsis(QChar(0x2026));
    qsizetype fits = 0;
    qsizetype tooLong = line.text.size();
    while (tooLong - fits > 1) {
        const qsizetype middle = (fits + tooLong) / 2;
        if (wrappedLines(line.text.left(middle).trimmed() + ellipsis + line.tail, font, width).size() <= maximumLines) {
            fits = middle;
        } else {
            tooLong = middle;
        }
    }
    lines = wrappedLines(line.text.left(fits).trimmed() + ellipsis + line.tail, font, width);
    return lines.mid(0, maximumLines);
}

} // namespace

bool startsInTray(const QStringList& arguments) {
    return arguments.size() > 1 && arguments.at(1) == QLatin1String("/tray");
}

QString cameraSearchAddress(const QString& directoryAddress, const QString& phrase) {
    return directoryAddress + QStringLiteral("index.php?s=szukaj&szukany=") +
           QString::fromLatin1(QUrl::toPercentEncoding(phrase));
}

void openManual() {
    // Above a main window that stays on top, as every window it opens.
    if (TheManualWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint) !=
        TheMainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        TheManualWindow->setWindowFlag(Qt::WindowStaysOnTopHint,
                                       TheMainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
    // Every choice goes back to the start page of the language in use.
    TheManualWindow->openPage(manualPagePath(uiText(QStringLiteral("code"))));
}

void openWebAddress(const QString& address) {
    QDesktopServices::openUrl(QUrl(address));
}

void showAndRaise(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

MainWindow::MainWindow(const QStringList& arguments) : QMainWindow(nullptr) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(ApplicationTitle);
    setWindowIcon(applicationIcon());
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF5));
    setPalette(background);
    resize(DesignedSize);
    setMinimumSize(DesignedSize);
    centreOnScreen(*this);

    m_station = std::make_unique<Station>(*this);
    createMenus();
    createPanel();

    saveDialog = new QFileDialog(this, QStringLiteral("Zapisz obraz z kamery"));
    saveDialog->setObjectName(QStringLiteral("DZapisz"));
    saveDialog->setAcceptMode(QFileDialog::AcceptSave);
    showSaveDialogTexts();
    saveDialog->setDefaultSuffix(QStringLiteral("jpg"));
    saveDialog->setOption(QFileDialog::DontConfirmOverwrite);
    // Qt's own dialog: it keeps the chosen type and name from one use to the next.
    saveDialog->setOption(QFileDialog::DontUseNativeDialog);
    // A name typed without an extension takes the chosen type's.
    connect(saveDialog, &QFileDialog::filterSelected, saveDialog, [this](const QString& filter) {
        saveDialog->setDefaultSuffix(filter.contains(QLatin1String("*.bmp")) ? QStringLiteral("bmp")
                                                                             : QStringLiteral("jpg"));
    });

    m_failureBox = new RepeatedFailureBox(this);
    connect(m_failureBox, &RepeatedFailureBox::closed, this, [this] {
        if (std::exchange(m_isCountdownHeldByBox, false) && uploadCycle().isUploadingOn()) {
            uploadCycle().runner().setUploadingOn(true); // the countdown goes on
        }
    });
    connect(m_station.get(), &Station::changed, this, &MainWindow::followSettings);
    uploadTimer = new QTimer(this);
    uploadTimer->setObjectName(QStringLiteral("TUpload"));
    uploadTimer->setInterval(1000);
    connect(uploadTimer, &QTimer::timeout, this, [this] { runHandler([this] { uploadTimerTick(); }); });

    startupTimer = new QTimer(this);
    startupTimer->setObjectName(QStringLiteral("TStart"));
    startupTimer->setInterval(1);
    connect(startupTimer, &QTimer::timeout, this, [this] { startUp(); });
    startupTimer->start();

    createWindow(arguments);
}

MainWindow::~MainWindow() {
    // The icon leaves the notification area with the window.
    delete m_trayIcon;
}

void MainWindow::createMenus() {
    auto addMenu = [this](QMenu*& menu, const char* name, const QString& text) {
        menu = menuBar()->addMenu(text);
        menu->setObjectName(QString::fromUtf8(name));
    };
    auto addItem = [this](QMenu* menu, QAction*& item, const char* name, const QString& text, const QKeySequence& key,
                          std::function<void()> handler) {
        item = menu->addAction(text);
        item->setObjectName(QString::fromUtf8(name));
        item->setShortcut(key);
        connect(item, &QAction::triggered, this, [handler = std::move(handler)] { runHandler(handler); });
    };
    auto addSeparator = [](QMenu* menu, const char* name) {
        menu->addSeparator()->setObjectName(QString::fromUtf8(name));
    };

    addMenu(programMenu, "mn_software", QStringLiteral("Program"));
    addItem(programMenu, programSettingsAction, "mn_ssetting", QStringLiteral("Ustawienia"), Qt::Key_F2,
            [] { TheProgramSettingsWindow->exec(); });
    addSeparator(programMenu, "N2");
    addItem(programMenu, exitAction, "mn_sexit", QStringLiteral("Zakończ"), Qt::Key_F10, [this] { close(); });

    addMenu(imageMenu, "mn_image", QStringLiteral("Obraz"));
    addItem(imageMenu, saveAsAction, "mn_isave", QStringLiteral("Zapisz jako..."), QKeySequence(Qt::CTRL | Qt::Key_S),
            [this] { saveAs(); });
    addItem(imageMenu, copyAction, "mn_icopy", QStringLiteral("Kopiuj do schowka"), QKeySequence(Qt::CTRL | Qt::Key_C),
            [this] { copyFrame(); });
    addItem(imageMenu, imageSettingsAction, "mn_isetting", QStringLiteral("Ustawienia"), Qt::Key_F3,
            [] { TheImageSettingsWindow->openFromMainWindow(); });
    addSeparator(imageMenu, "N4");
    addItem(imageMenu, sourceAction, "mn_isource", QStringLiteral("Źródło"), Qt::Key_F4, [this] { chooseSource(); });
    addItem(imageMenu, formatAction, "mn_iformat", QStringLiteral("Format"), Qt::Key_F6,
            [this] { cameraView->showFormatDialog(); });
    addItem(imageMenu, cameraPropertiesAction, "mn_ipreferences", QStringLiteral("Właściwości"), Qt::Key_F7,
            [this] { cameraView->showSourceDialog(); });

    addMenu(uploadMenu, "mn_ftp", QStringLiteral("FTP"));
    addItem(uploadMenu, uploadSwitchAction, "mn_frun", QStringLiteral("Uruchom"), Qt::Key_F9,
            [this] { toggleUploading(); });
    addItem(uploadMenu, serverSettingsAction, "mn_fsetting", QStringLiteral("Ustawienia"), Qt::Key_F5,
            [this] { openServerSettings(); });

    addMenu(cameraDirectoryMenu, "mn_directory", QStringLiteral("Katalog kamer"));
    addItem(cameraDirectoryMenu, searchDirectoryAction, "mn_dsearch", QStringLiteral("Szukaj"), {},
            [this] { searchCameraDirectory(); });
    addItem(cameraDirectoryMenu, browseDirectoryAction, "mn_dbrowse", QStringLiteral("Przeglądaj"), {},
            [this] { openWebAddress(m_station->settings().web.cameraDirectory); });
    addSeparator(cameraDirectoryMenu, "N3");
    addItem(cameraDirectoryMenu, forumAction, "mn_dboards", QStringLiteral("Forum dyskusyjne"), {},
            [this] { openWebAddress(m_station->settings().web.forum); });

    addMenu(helpMenu, "mn_help", QStringLiteral("Pomoc"));
    addItem(helpMenu, manualAction, "mn_manual", QStringLiteral("Instrukcja"), Qt::Key_F1, [] { openManual(); });
    addSeparator(helpMenu, "N1");
    addItem(helpMenu, aboutAction, "mn_about", QStringLiteral("O programie"), {},
            [] { showAndRaise(*TheAboutWindow); });

    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("PopupMenu1"));
    trayOpenAction = trayMenu->addAction(QStringLiteral("Otwórz"));
    trayOpenAction->setObjectName(QStringLiteral("mnp_open"));
    QFont bold = trayOpenAction->font();
    bold.setBold(true);
    trayOpenAction->setFont(bold);
    trayMenu->setDefaultAction(trayOpenAction);
    connect(trayOpenAction, &QAction::triggered, this, &MainWindow::showFromTray);
    trayExitAction = trayMenu->addAction(QStringLiteral("Zakończ"));
    trayExitAction->setObjectName(QStringLiteral("mnp_exit"));
    connect(trayExitAction, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::createPanel() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    cameraView = new CameraView(m_station->camera(), central);
    connect(cameraView, &CameraView::doubleClicked, this, [this] { runHandler([this] { toggleMaximised(); }); });
    // A camera that stops while open says so in the status label.
    connect(cameraView, &CameraView::deviceLost, this, [this](const QString& message) {
        showStatusLine({message, {}});
        setStatusVisible(true);
    });
    connect(cameraView, &CameraView::deviceResumed, this, [this](const QString& message) {
        showStatusLine({message, {}});
    });
    connect(cameraView, &CameraView::opened, this, &MainWindow::showPreviewButton);
    // A camera that does not open says so in the error box, unless it opened for a cycle, which
    // tells its failure as its own.
    connect(cameraView, &CameraView::openingFailed, this,
            [this](const QString& message, const QString&, bool forCycle) {
                showPreviewButton();
                if (!forCycle) {
                    showErrorBox(message);
                }
            });
    layout->addWidget(cameraView, 1);

    buttonPanel = new QWidget(central);
    buttonPanel->setObjectName(QStringLiteral("Panel1"));
    buttonPanel->setFixedHeight(PanelHeight);
    buttonPanel->installEventFilter(this);
    layout->addWidget(buttonPanel);

    backgroundPicture = new QLabel(buttonPanel);
    backgroundPicture->setObjectName(QStringLiteral("ITlo"));
    backgroundPicture->setPixmap(QPixmap(QStringLiteral(":/panel-background.png")));
    backgroundPicture->setScaledContents(true);

    statusLabel = new QLabel(buttonPanel);
    statusLabel->setObjectName(QStringLiteral("LPozostalo"));
    statusLabel->move(StatusLeft, StatusTop);
    statusLabel->setTextFormat(Qt::PlainText); // a server's reply is shown as it came, never as markup
    statusLabel->hide();
    // A click on the status line opens the transfer log, which has every reason whole.
    statusLabel->setCursor(Qt::PointingHandCursor);
    statusLabel->installEventFilter(this);

    livePictureButton = new QPushButton(QStringLiteral("Pokaż obraz"), buttonPanel);
    livePictureButton->setObjectName(QStringLiteral("BPreview"));
    livePictureButton->setGeometry(8, 6, 83, 25);
    connect(livePictureButton, &QPushButton::clicked, this, [this] { runHandler([this] { toggleLivePicture(); }); });
    sourceButton = new QPushButton(QStringLiteral("Wybierz źródło"), buttonPanel);
    sourceButton->setObjectName(QStringLiteral("BSource"));
    sourceButton->setGeometry(200, 6, 105, 25);
    connect(sourceButton, &QPushButton::clicked, this, [this] { runHandler([this] { chooseSource(); }); });
    serverSettingsButton = new QPushButton(QStringLiteral("Ustawienia FTP"), buttonPanel);
    serverSettingsButton->setObjectName(QStringLiteral("CFTP"));
    serverSettingsButton->setGeometry(310, 6, 105, 25);
    connect(serverSettingsButton, &QPushButton::clicked, this,
            [this] { runHandler([this] { openServerSettings(); }); });

    setCentralWidget(central);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buttonPanel && event->type() == QEvent::Resize) {
        backgroundPicture->setGeometry(buttonPanel->rect());
        placeButtons();
        if (static_cast<QResizeEvent*>(event)->oldSize().width() != buttonPanel->width()) {
            layOutStatus();
        }
    }
    if (watched == statusLabel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        runHandler([this] { openServerSettings(); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::placeButtons() {
    // The right-hand buttons keep their distance from the window's right edge, and a button that a
    // longer text has widened grows to the left.
    serverSettingsButton->move(width() - RightButtonsMargin - serverSettingsButton->width(), serverSettingsButton->y());
    sourceButton->move(serverSettingsButton->x() - RightButtonsGap - sourceButton->width(), sourceButton->y());
}

void MainWindow::createWindow(const QStringList& arguments) {
    // The icon is made whether or not a notification area exists yet: a panel started after the
    // program (as at log-on) still receives it.
    m_trayIcon = new QSystemTrayIcon(windowIcon(), this);
    m_trayIcon->setToolTip(ApplicationTitle);
    m_trayIcon->setContextMenu(trayMenu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            showFromTray();
        }
    });
    m_trayIcon->show();
    // Without a notification area nothing could bring a hidden window back, so it starts shown.
    m_trayAskedFor = startsInTray(arguments);
    m_startInTray = m_trayAskedFor && hasNotificationArea();
}

bool MainWindow::hasNotificationArea() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::showAtStart() {
    if (m_startInTray) {
        return;
    }
    show();
    if (!m_trayAskedFor) {
        return;
    }
    auto* watch = new QTimer(this);
    const QDeadlineTimer giveUp(std::chrono::minutes(2));
    connect(watch, &QTimer::timeout, this, [this, watch, giveUp] {
        const bool appeared = hasNotificationArea();
        if (appeared) {
            hide();
        }
        if (appeared || giveUp.hasExpired()) {
            watch->stop();
            watch->deleteLater();
        }
    });
    watch->start(500);
}

void MainWindow::showFromTray() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    // A Wayland compositor that draws the title bar minimises the window without telling the
    // program, and a client may not raise itself: a window shown anew comes back whatever the
    // compositor did with it.
    if (isVisible() && QGuiApplication::platformName() == QLatin1String("wayland")) {
        hide();
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // With a notification area, minimising hides the window; without one it minimises as usual.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && hasNotificationArea()) {
        QTimer::singleShot(0, this, &QWidget::hide);
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    // An ordinary window with its taskbar entry while shown; hidden in the notification area, it
    // has none.
    QMainWindow::showEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing ends uploading: while it is on, the program asks first (unless told not to, or the
    // session is ending).
    if (uploadCycle().isUploadingOn() && m_station->settings().program.askBeforeQuitting && !qApp->isSavingSession() &&
        !askYesNo(ApplicationTitle, uiText(QStringLiteral("QuitWhileUploading")))) {
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::exit(0);
}

void MainWindow::applyLanguageFile(const QString& path) {
    auto language = std::make_shared<const LanguageFile>(path);
    transferLog().languageChanging();
    setLanguageFile(language);
    applyInterfaceTexts(*language);
    // The captions that name a state show the state in force.
    uploadCycle().showSwitch();
    showSaveDialogTexts();
    showPreviewButton();
    showNextStep();
}

void MainWindow::showPreviewButton() {
    // The button says what it will do: stop the picture shown, or show it.
    livePictureButton->setText(
        uiText(cameraView->isPreviewing() ? QStringLiteral("Stop") : QStringLiteral("ShowImage")));
    fitButtons();
}

void MainWindow::showNextStep() {
    // Until a server is set up, the status line (empty while uploading is off) says where to start.
    if (uploadCycle().isUploadingOn()) {
        return;
    }
    if (!isServerSetUp(m_station->settings().server)) {
        const QString hint = uiText(QStringLiteral("SetUpServerHint"));
        statusLabel->setText(hint);
        statusLabel->setToolTip(hint);
        statusLabel->adjustSize();
        statusLabel->setVisible(true);
    } else if (statusLabel->toolTip() == uiText(QStringLiteral("SetUpServerHint"))) {
        statusLabel->setToolTip(QString());
        statusLabel->hide();
    }
}

// The Save As dialog's title and types in the language in use (the designed Polish ones before any),
// keeping the type chosen last.
void MainWindow::showSaveDialogTexts() {
    const bool isBitmapChosen =
        !saveDialog->nameFilters().isEmpty() && saveDialog->selectedNameFilter() == saveDialog->nameFilters().value(1);
    saveDialog->setWindowTitle(
        textOrDesigned(QStringLiteral("SaveImageTitle"), QStringLiteral("Zapisz obraz z kamery")));
    saveDialog->setNameFilters(
        {QStringLiteral("JPEG (*.jpg)"),
         textOrDesigned(QStringLiteral("BitmapFiles"), QStringLiteral("Mapa bitowa")) + QStringLiteral(" (*.bmp)")});
    saveDialog->selectNameFilter(saveDialog->nameFilters().at(isBitmapChosen ? 1 : 0));
}

void MainWindow::setAlwaysOnTop(bool onTop) {
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) {
        return;
    }
    // Changing the flag makes the window system window anew, hidden; Qt keeps its place.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (wasVisible) {
        show();
    }
}

void MainWindow::fitButtons() {
    // The designed widths fit the designed texts; a longer text widens its button.
    livePictureButton->resize(std::max(83, livePictureButton->sizeHint().width()), livePictureButton->height());
    sourceButton->resize(std::max(105, sourceButton->sizeHint().width()), sourceButton->height());
    serverSettingsButton->resize(std::max(105, serverSettingsButton->sizeHint().width()),
                                 serverSettingsButton->height());
    placeButtons();
}

bool MainWindow::settleLanguage() {
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    if (!store.valueExists(LanguageValueName)) {
        m_isFirstStart = true;
        TheLanguageWindow->exec();
        if (!store.valueExists(LanguageValueName)) {
            return false;
        }
    }
    runHandler([&] { applyLanguageFile(languageFilePath(store.readString(LanguageValueName))); });
    return true;
}

void MainWindow::startUp() {
    startupTimer->stop();
    if (!settleLanguage()) {
        m_isStartupDone = true;
        close();
        return;
    }
    // Each later step runs even when an earlier one failed, so that the settings after a bad value
    // still load and the windows are ready.
    runHandler([this] { reopenStoredDriver(); });
    runHandler([this] {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        Settings loaded;
        const QStringList failures = loadStoredSettings(store, loaded);
        m_station->adopt(loaded, Station::Reading::AtStart);
        if (!failures.isEmpty()) {
            showErrorBox(failures.join(QLatin1Char('\n')));
        }
    });
    runHandler([this] {
        // Uploading at start waits for the password, which the keyring gives while the window lives.
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        m_station->readSecretsThen(store, [this](const QStringList& failures) {
            m_isStartupDone = true;
            if (TheServerSettingsWindow) {
                TheServerSettingsWindow->passwordLoaded(); // it may be open, showing the password as unknown
            }
            if (!failures.isEmpty()) {
                showErrorBox(failures.join(QLatin1Char('\n')));
            }
            runHandler([this] {
                // (F9 may have switched uploading on already.)
                if (m_station->settings().program.uploadAtStart && !uploadCycle().isUploadingOn()) {
                    toggleUploading();
                }
            });
        });
    });
    runHandler([this] {
        // Realise the server settings window once, out of sight, so that it has loaded its holders.
        m_serverWindowHeight = TheServerSettingsWindow->height();
        TheServerSettingsWindow->setAttribute(Qt::WA_DontShowOnScreen, true);
        TheServerSettingsWindow->show();
        TheServerSettingsWindow->hide();
        TheServerSettingsWindow->setAttribute(Qt::WA_DontShowOnScreen, false);
    });
}

void MainWindow::reopenStoredDriver() {
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    // A device that is gone gives -1, and opening then reports it.
    const std::optional<int> index = storedDriverIndex(SystemDriverCatalog(), store);
    if (!index) {
        if (!m_isFirstStart) {
            return;
        }
        // The first start: the first camera, else the test pattern, live at once.
        cameraView->setDriverIndex(firstChoiceDriverIndex(SystemDriverCatalog()));
        cameraView->setDriverOpen(true);
        cameraView->setPreviewing(true);
        showPreviewButton();
        return;
    }
    cameraView->setDriverIndex(*index);
    cameraView->setDriverOpen(true);
}

void MainWindow::followSettings(const Settings& before, const Settings& after) {
    if (before.program.alwaysOnTop != after.program.alwaysOnTop) {
        setAlwaysOnTop(after.program.alwaysOnTop);
    }
    applyDisplaySettings();
    showNextStep();
}

void MainWindow::applyDisplaySettings() {
    cameraView->setScalesToWindow(m_station->settings().program.scaleToWindow);
    cameraView->setKeepsProportions(m_station->settings().program.keepProportions);
    // A stored rate of 0 is kept but not applied, as the program settings window does.
    if (m_station->settings().program.frameRate >= 1) {
        cameraView->setPreviewRate(static_cast<quint16>(m_station->settings().program.frameRate));
    }
}

void MainWindow::toggleLivePicture() {
    if (!cameraView->isDriverOpen() && !cameraView->isOpening()) {
        chooseSource();
    }
    cameraView->setPreviewing(!cameraView->isPreviewing());
    showPreviewButton();
}

void MainWindow::chooseSource() {
    const bool wasLive = cameraView->isPreviewing();
    TheSourceWindow->setCapture(cameraView);
    TheSourceWindow->cameraChoice->clear();
    SystemDriverCatalog catalog;
    TheSourceWindow->cameraChoice->addItems(driverNames(catalog));
    cameraView->setDriverOpen(false);
    TheSourceWindow->cameraChoice->setCurrentIndex(
        cameraView->driverIndex() < TheSourceWindow->cameraChoice->count() ? cameraView->driverIndex() : -1);
    TheSourceWindow->exec();
    cameraView->setDriverOpen(true);
    // The live picture goes on, from the chosen source (once it has opened); Cancel (or Escape) leaves
    // it as it was.
    if (wasLive) {
        cameraView->setPreviewing(true);
    }
    showPreviewButton();
}

void MainWindow::toggleUploading() {
    uploadCycle().toggle();
}

void MainWindow::uploadTimerTick() {
    uploadCycle().tick();
}

void MainWindow::openServerSettings() {
    TheServerSettingsWindow->openFromMainWindow(m_serverWindowHeight);
}

void MainWindow::saveAs() {
    if (saveDialog->exec() != QDialog::Accepted || saveDialog->selectedFiles().isEmpty()) {
        return;
    }
    const bool bitmap = saveDialog->selectedNameFilter() == saveDialog->nameFilters().at(1);
    saveFrameAs(saveDialog->selectedFiles().constFirst(), bitmap ? SaveAsType::Bitmap : SaveAsType::Jpeg);
}

void MainWindow::saveFrameAs(const QString& path, SaveAsType type) {
    std::optional<Bitmap> frame = grabFrameNow();
    if (!frame) {
        showMessageBox(QStringLiteral("Error"), textOrDesigned(QStringLiteral("ERR_ImageNotSaved"),
                                                               QStringLiteral("Nie można zapisać obrazu.")));
        return;
    }
    // The chosen file is replaced whole or not at all, keeping its permissions; the box says it
    // was saved only once it was.
    Bitmap picture =
        finishPicture(std::move(*frame), finishOptions(m_station->settings()), QDateTime::currentDateTime());
    writeFinishedPicture(picture, path, type == SaveAsType::Jpeg ? QStringLiteral("jpg") : QStringLiteral("bmp"),
                         m_station->settings().image);
    showInformationBox(QStringLiteral("Information"),
                       textOrDesigned(QStringLiteral("ImageSaved"), QStringLiteral("Obraz został zapisany.")));
}

void MainWindow::copyFrame() {
    cameraView->grabFrame();
    cameraView->copyFrameToClipboard();
}

void MainWindow::searchCameraDirectory() {
    const QString phrase = QInputDialog::getText(
        this, textOrDesigned(QStringLiteral("SearchCameras"), QStringLiteral("Wyszukiwarka kamer")),
        textOrDesigned(QStringLiteral("SearchPhrase"), QStringLiteral("Wprowadź szukane słowo/frazę.")));
    if (!phrase.isEmpty()) {
        openWebAddress(cameraSearchAddress(m_station->settings().web.cameraDirectory, phrase));
    }
}

void MainWindow::appendLogLine(const QString& line) {
    transferLog().append(line);
}

void MainWindow::showStatus(const QString& text) {
    // The upload worker's progress: a failure in view stays there while the worker tries again, and
    // a long wait for the server is named while it lasts.
    m_workerStatus = text;
    showStatusLine(uploadCycle().progressLine(text));
}

void MainWindow::serverWaiting(const std::optional<ServerWait>&) {
    showStatus(m_workerStatus);
}

void MainWindow::showStatusLine(const StatusLine& line) {
    m_statusLine = line;
    layOutStatus();
    // The notification area's icon tells the same, for a window that stays hidden.
    m_trayIcon->setToolTip(ApplicationTitle + QLatin1Char('\n') + line.whole());
}

void MainWindow::layOutStatus() {
    const int room = std::max(1, buttonPanel->width() - StatusLeft - StatusRightMargin);
    const QStringList lines = fittedLines(m_statusLine, statusLabel->font(), room, StatusMaximumLines);
    statusLabel->setText(lines.join(QLatin1Char('\n')));
    // The whole line is the label's tooltip.
    statusLabel->setToolTip(m_statusLine.whole());
    statusLabel->adjustSize();
    const int extraLines = statusLabel->isHidden() ? 0 : std::max<int>(0, int(lines.size()) - 1);
    buttonPanel->setFixedHeight(PanelHeight + extraLines * statusLabel->fontMetrics().lineSpacing());
}
void MainWindow::uploadTimerOn() {
    uploadTimer->start();
}

void MainWindow::uploadTimerOff() {
    uploadTimer->stop();
}

void MainWindow::setStatusVisible(bool visible) {
    statusLabel->setVisible(visible);
    layOutStatus();
    if (!visible) {
        m_trayIcon->setToolTip(ApplicationTitle);
        showNextStep(); // uploading is off
    }
}

void MainWindow::showLastUploadFailed(bool failed) {
    m_isUploadFailed = failed;
    showTrayBadge();
}

void MainWindow::showCameraFailed(bool failed, const QDateTime& lastFrame) {
    m_isCameraFailed = failed;
    showTrayBadge();
    if (!failed) {
        cameraView->setPictureLive();
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString caption =
        !lastFrame.isValid()
            ? uiText(QStringLiteral("CameraFailedAt")) + QLatin1Char(' ') + timeText(now.time(), ClockSeparator)
            : uiText(QStringLiteral("LastPictureAt")) + QLatin1Char(' ') +
                  (lastFrame.date() == now.date() ? timeText(lastFrame.time(), ClockSeparator)
                                                  : QLocale().toString(lastFrame, QLocale::ShortFormat));
    cameraView->setPictureStale(caption);
}

void MainWindow::showTrayBadge() {
    m_trayIcon->setIcon(applicationIcon(m_isUploadFailed || m_isCameraFailed ? IconBadge::Warning : IconBadge::None));
}

void MainWindow::cycleReported(const CycleStatus&, bool failed) {
    transferLog().cycleEnded(failed);
}

void MainWindow::setSwitchCaption(const QString& caption) {
    uploadSwitchAction->setText(caption);
}

Result<FrameGrab> MainWindow::cycleFrameGrab() {
    return m_station->cycleFrameGrab();
}

std::optional<Bitmap> MainWindow::grabFrameNow() {
    // (A camera that the keeping rule closed starts opening again, for the next try.)
    if (!m_station->cycleFrameGrab() || !cameraView->grabFrame()) {
        return std::nullopt;
    }
    return cameraView->grabbedFrame();
}

void MainWindow::frameNotSaved(const QString& reason) {
    if (m_station->cameraKeeping().keepTrying) {
        // An unattended camera is not left dark by one glitch: the failure is logged (the cycle
        // shows it until a picture comes), and the camera is opened afresh where the rule says so.
        appendLogLine(logLine(m_station->cycleGotNoPicture(reason)));
        return;
    }
    if (uploadCycle().isUploadingOn()) { // (the user may have switched it off while the frame was on its way)
        toggleUploading();
    }
    m_failureBox->failed(QStringLiteral("Error"), uiText(QStringLiteral("ERR_SaveImage")),
                         QDateTime::currentDateTime());
}

void MainWindow::showError(const QString& message) {
    // Without "keep trying" the countdown waits while the box is shown; with it, the cycles go on and
    // each failure updates the one box.
    if (!m_station->settings().program.keepTrying && uploadCycle().isUploadingOn()) {
        m_isCountdownHeldByBox = true;
        uploadTimerOff();
    }
    m_failureBox->failed(ApplicationTitle, withFullStop(message), QDateTime::currentDateTime());
}

void MainWindow::toggleMaximised() {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) {
        showNormal();
    } else {
        showMaximized();
    }
}

} // namespace skyloupe
