#include "gui/main_window.h"

#include "core/app_paths.h"
#include "core/datetime_text.h"
#include "core/languages.h"
#include "core/password_vault.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "gui/camera_view.h"
#include "gui/application.h"
#include "gui/apply_language.h"
#include "gui/error_box.h"
#include "gui/language_window.h"
#include "gui/server_settings_window.h"
#include "gui/source_window.h"
#include "gui/program_windows.h"
#include "gui/window_design.h"

#include "gui/about_window.h"
#include "gui/manual_window.h"
#include "gui/program_settings_window.h"
#include "gui/image_settings_window.h"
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

void mn_manualClick() {
    // Above a main window that stays on top, as every window it opens.
    if (FHelp->windowFlags().testFlag(Qt::WindowStaysOnTopHint) !=
        Form1->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        FHelp->setWindowFlag(Qt::WindowStaysOnTopHint, Form1->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
    // Every choice goes back to the start page of the language in use.
    FHelp->openPage(manualPagePath(uiText(QStringLiteral("code"))));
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

    createMenus();
    createPanel();

    DZapisz = new QFileDialog(this, QStringLiteral("Zapisz obraz z kamery"));
    DZapisz->setObjectName(QStringLiteral("DZapisz"));
    DZapisz->setAcceptMode(QFileDialog::AcceptSave);
    showSaveDialogTexts();
    DZapisz->setDefaultSuffix(QStringLiteral("jpg"));
    DZapisz->setOption(QFileDialog::DontConfirmOverwrite);
    // Qt's own dialog: it keeps the chosen type and name from one use to the next.
    DZapisz->setOption(QFileDialog::DontUseNativeDialog);
    // A name typed without an extension takes the chosen type's.
    connect(DZapisz, &QFileDialog::filterSelected, DZapisz, [this](const QString& filter) {
        DZapisz->setDefaultSuffix(filter.contains(QLatin1String("*.bmp")) ? QStringLiteral("bmp")
                                                                          : QStringLiteral("jpg"));
    });

    m_serverConnection = std::make_unique<ServerConnection>(this, *this);
    m_uploadCycle = std::make_unique<UploadCycle>(*this, *m_serverConnection);
    m_dailyTimelapse = std::make_unique<DailyTimelapseMaker>(*m_serverConnection, *this);
    TUpload = new QTimer(this);
    TUpload->setObjectName(QStringLiteral("TUpload"));
    TUpload->setInterval(1000);
    connect(TUpload, &QTimer::timeout, this, [this] { runHandler([this] { TUploadTimer(); }); });

    TStart = new QTimer(this);
    TStart->setObjectName(QStringLiteral("TStart"));
    TStart->setInterval(1);
    connect(TStart, &QTimer::timeout, this, [this] { TStartTimer(); });
    TStart->start();

    FormCreate(arguments);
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

    addMenu(mn_software, "mn_software", QStringLiteral("Program"));
    addItem(mn_software, mn_ssetting, "mn_ssetting", QStringLiteral("Ustawienia"), Qt::Key_F2,
            [] { FUstawieniaP->exec(); });
    addSeparator(mn_software, "N2");
    addItem(mn_software, mn_sexit, "mn_sexit", QStringLiteral("Zakończ"), Qt::Key_F10, [this] { close(); });

    addMenu(mn_image, "mn_image", QStringLiteral("Obraz"));
    addItem(mn_image, mn_isave, "mn_isave", QStringLiteral("Zapisz jako..."), QKeySequence(Qt::CTRL | Qt::Key_S),
            [this] { mn_isaveClick(); });
    addItem(mn_image, mn_icopy, "mn_icopy", QStringLiteral("Kopiuj do schowka"), QKeySequence(Qt::CTRL | Qt::Key_C),
            [this] { mn_icopyClick(); });
    addItem(mn_image, mn_isetting, "mn_isetting", QStringLiteral("Ustawienia"), Qt::Key_F3,
            [] { FUstawienia->openFromMainWindow(); });
    addSeparator(mn_image, "N4");
    addItem(mn_image, mn_isource, "mn_isource", QStringLiteral("Źródło"), Qt::Key_F4, [this] { BSourceClick(); });
    addItem(mn_image, mn_iformat, "mn_iformat", QStringLiteral("Format"), Qt::Key_F6,
            [this] { VideoCap1->ShowFormatDialog(); });
    addItem(mn_image, mn_ipreferences, "mn_ipreferences", QStringLiteral("Właściwości"), Qt::Key_F7,
            [this] { VideoCap1->ShowSourceDialog(); });

    addMenu(mn_ftp, "mn_ftp", QStringLiteral("FTP"));
    addItem(mn_ftp, mn_frun, "mn_frun", QStringLiteral("Uruchom"), Qt::Key_F9, [this] { mn_frunClick(); });
    addItem(mn_ftp, mn_fsetting, "mn_fsetting", QStringLiteral("Ustawienia"), Qt::Key_F5, [this] { CFTPClick(); });

    addMenu(mn_directory, "mn_directory", QStringLiteral("Katalog kamer"));
    addItem(mn_directory, mn_dsearch, "mn_dsearch", QStringLiteral("Szukaj"), {}, [this] { mn_dsearchClick(); });
    addItem(mn_directory, mn_dbrowse, "mn_dbrowse", QStringLiteral("Przeglądaj"), {},
            [] { openWebAddress(WebLinks.cameraDirectory); });
    addSeparator(mn_directory, "N3");
    addItem(mn_directory, mn_dboards, "mn_dboards", QStringLiteral("Forum dyskusyjne"), {},
            [] { openWebAddress(WebLinks.forum); });

    addMenu(mn_help, "mn_help", QStringLiteral("Pomoc"));
    addItem(mn_help, mn_manual, "mn_manual", QStringLiteral("Instrukcja"), Qt::Key_F1, [] { mn_manualClick(); });
    addSeparator(mn_help, "N1");
    addItem(mn_help, mn_about, "mn_about", QStringLiteral("O programie"), {}, [] { showAndRaise(*FAbout); });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    mnp_open = PopupMenu1->addAction(QStringLiteral("Otwórz"));
    mnp_open->setObjectName(QStringLiteral("mnp_open"));
    QFont bold = mnp_open->font();
    bold.setBold(true);
    mnp_open->setFont(bold);
    PopupMenu1->setDefaultAction(mnp_open);
    connect(mnp_open, &QAction::triggered, this, &MainWindow::showFromTray);
    mnp_exit = PopupMenu1->addAction(QStringLiteral("Zakończ"));
    mnp_exit->setObjectName(QStringLiteral("mnp_exit"));
    connect(mnp_exit, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::createPanel() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    VideoCap1 = new CameraView(central);
    connect(VideoCap1, &CameraView::OnDblClick, this, [this] { runHandler([this] { VideoCap1DblClick(); }); });
    // A camera that stops while open says so in the status label.
    connect(VideoCap1, &CameraView::deviceLost, this, [this](const QString& message) {
        showStatusLine({message, {}});
        setStatusVisible(true);
    });
    connect(VideoCap1, &CameraView::deviceResumed, this, [this](const QString& message) {
        showStatusLine({message, {}});
    });
    layout->addWidget(VideoCap1, 1);

    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(PanelHeight);
    Panel1->installEventFilter(this);
    layout->addWidget(Panel1);

    ITlo = new QLabel(Panel1);
    ITlo->setObjectName(QStringLiteral("ITlo"));
    ITlo->setPixmap(QPixmap(QStringLiteral(":/panel-background.png")));
    ITlo->setScaledContents(true);

    LPozostalo = new QLabel(Panel1);
    LPozostalo->setObjectName(QStringLiteral("LPozostalo"));
    LPozostalo->move(StatusLeft, StatusTop);
    LPozostalo->setTextFormat(Qt::PlainText); // a server's reply is shown as it came, never as markup
    LPozostalo->hide();
    // A click on the status line opens the transfer log, which has every reason whole.
    LPozostalo->setCursor(Qt::PointingHandCursor);
    LPozostalo->installEventFilter(this);

    BPreview = new QPushButton(QStringLiteral("Pokaż obraz"), Panel1);
    BPreview->setObjectName(QStringLiteral("BPreview"));
    BPreview->setGeometry(8, 6, 83, 25);
    connect(BPreview, &QPushButton::clicked, this, [this] { runHandler([this] { BPreviewClick(); }); });
    BSource = new QPushButton(QStringLiteral("Wybierz źródło"), Panel1);
    BSource->setObjectName(QStringLiteral("BSource"));
    BSource->setGeometry(200, 6, 105, 25);
    connect(BSource, &QPushButton::clicked, this, [this] { runHandler([this] { BSourceClick(); }); });
    CFTP = new QPushButton(QStringLiteral("Ustawienia FTP"), Panel1);
    CFTP->setObjectName(QStringLiteral("CFTP"));
    CFTP->setGeometry(310, 6, 105, 25);
    connect(CFTP, &QPushButton::clicked, this, [this] { runHandler([this] { CFTPClick(); }); });

    setCentralWidget(central);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Panel1 && event->type() == QEvent::Resize) {
        ITlo->setGeometry(Panel1->rect());
        placeButtons();
        if (static_cast<QResizeEvent*>(event)->oldSize().width() != Panel1->width()) {
            layOutStatus();
        }
    }
    if (watched == LPozostalo && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        runHandler([this] { CFTPClick(); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::placeButtons() {
    // The right-hand buttons keep their distance from the window's right edge, and a button that a
    // longer text has widened grows to the left.
    CFTP->move(width() - RightButtonsMargin - CFTP->width(), CFTP->y());
    BSource->move(CFTP->x() - RightButtonsGap - BSource->width(), BSource->y());
}

void MainWindow::FormCreate(const QStringList& arguments) {
    // The icon is made whether or not a notification area exists yet: a panel started after the
    // program (as at log-on) still receives it.
    m_trayIcon = new QSystemTrayIcon(windowIcon(), this);
    m_trayIcon->setToolTip(ApplicationTitle);
    m_trayIcon->setContextMenu(PopupMenu1);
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
    if (m_uploadCycle->isUploadingOn() && ProgramOptions.askBeforeQuitting && !qApp->isSavingSession() &&
        !askYesNo(ApplicationTitle, uiText(QStringLiteral("QuitWhileUploading")))) {
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::exit(0);
}

void MainWindow::ApplyLanguage(const QString& path) {
    auto language = std::make_shared<const LanguageFile>(path);
    m_transferLog.languageChanging();
    setLanguageFile(language);
    applyInterfaceTexts(*language);
    // The captions that name a state show the state in force.
    m_uploadCycle->showSwitch();
    showSaveDialogTexts();
    showPreviewButton();
    showNextStep();
}

void MainWindow::showPreviewButton() {
    // The button says what it will do: stop the picture shown, or show it.
    BPreview->setText(uiText(VideoCap1->VideoPreview() ? QStringLiteral("Stop") : QStringLiteral("ShowImage")));
    fitButtons();
}

void MainWindow::showNextStep() {
    // Until a server is set up, the status line (empty while uploading is off) says where to start.
    if (m_uploadCycle->isUploadingOn()) {
        return;
    }
    if (CurrentServer.Host.trimmed().isEmpty()) {
        const QString hint = uiText(QStringLiteral("SetUpServerHint"));
        LPozostalo->setText(hint);
        LPozostalo->setToolTip(hint);
        LPozostalo->adjustSize();
        LPozostalo->setVisible(true);
    } else if (LPozostalo->toolTip() == uiText(QStringLiteral("SetUpServerHint"))) {
        LPozostalo->setToolTip(QString());
        LPozostalo->hide();
    }
}

// The Save As dialog's title and types in the language in use (the designed Polish ones before any),
// keeping the type chosen last.
void MainWindow::showSaveDialogTexts() {
    const bool isBitmapChosen =
        !DZapisz->nameFilters().isEmpty() && DZapisz->selectedNameFilter() == DZapisz->nameFilters().value(1);
    DZapisz->setWindowTitle(textOrDesigned(QStringLiteral("SaveImageTitle"), QStringLiteral("Zapisz obraz z kamery")));
    DZapisz->setNameFilters(
        {QStringLiteral("JPEG (*.jpg)"),
         textOrDesigned(QStringLiteral("BitmapFiles"), QStringLiteral("Mapa bitowa")) + QStringLiteral(" (*.bmp)")});
    DZapisz->selectNameFilter(DZapisz->nameFilters().at(isBitmapChosen ? 1 : 0));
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
    BPreview->resize(std::max(83, BPreview->sizeHint().width()), BPreview->height());
    BSource->resize(std::max(105, BSource->sizeHint().width()), BSource->height());
    CFTP->resize(std::max(105, CFTP->sizeHint().width()), CFTP->height());
    placeButtons();
}

bool MainWindow::settleLanguage() {
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    if (!store.valueExists(LanguageValueName)) {
        m_isFirstStart = true;
        FLanguage->exec();
        if (!store.valueExists(LanguageValueName)) {
            return false;
        }
    }
    runHandler([&] { ApplyLanguage(languageFilePath(store.readString(LanguageValueName))); });
    return true;
}

void MainWindow::TStartTimer() {
    TStart->stop();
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
        const QStringList failures = loadStoredSettings(store);
        applyDisplaySettings();
        showNextStep();
        if (!failures.isEmpty()) {
            showErrorBox(failures.join(QLatin1Char('\n')));
        }
    });
    runHandler([this] {
        // Uploading at start waits for the password, which the keyring gives while the window lives.
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        loadStoredSecretsThen(store, this, [this](const QStringList& failures) {
            m_isStartupDone = true;
            if (UstawieniaFTP) {
                UstawieniaFTP->passwordLoaded(); // it may be open, showing the password as unknown
            }
            if (!failures.isEmpty()) {
                showErrorBox(failures.join(QLatin1Char('\n')));
            }
            runHandler([this] {
                // (F9 may have switched uploading on already.)
                if (ProgramOptions.uploadAtStart && !m_uploadCycle->isUploadingOn()) {
                    mn_frunClick();
                }
            });
        });
    });
    runHandler([this] {
        if (ProgramOptions.alwaysOnTop) {
            setAlwaysOnTop(true);
        }
    });
    runHandler([] {
        // Realise the FTP settings window once, out of sight, so that it has loaded its holders.
        ServerWindowHeight = UstawieniaFTP->height();
        UstawieniaFTP->setAttribute(Qt::WA_DontShowOnScreen, true);
        UstawieniaFTP->show();
        UstawieniaFTP->hide();
        UstawieniaFTP->setAttribute(Qt::WA_DontShowOnScreen, false);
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
        VideoCap1->setDriverIndex(firstChoiceDriverIndex(SystemDriverCatalog()));
        VideoCap1->setDriverOpen(true);
        VideoCap1->setVideoPreview(true);
        showPreviewButton();
        return;
    }
    VideoCap1->setDriverIndex(*index);
    VideoCap1->setDriverOpen(true);
}

void MainWindow::applyDisplaySettings() {
    VideoCap1->setPreviewScaleToWindow(ProgramOptions.scaleToWindow);
    VideoCap1->setPreviewScaleProportional(ProgramOptions.keepProportions);
    // A stored rate of 0 is kept but not applied, as the program settings window does.
    if (ProgramOptions.frameRate >= 1) {
        VideoCap1->setPreviewRate(static_cast<quint16>(ProgramOptions.frameRate));
    }
}

void MainWindow::BPreviewClick() {
    if (!VideoCap1->DriverOpen()) {
        BSourceClick();
    }
    VideoCap1->setVideoPreview(!VideoCap1->VideoPreview());
    showPreviewButton();
}

void MainWindow::BSourceClick() {
    const bool wasLive = VideoCap1->VideoPreview();
    FSource->setCapture(VideoCap1);
    FSource->CSelect->clear();
    SystemDriverCatalog catalog;
    FSource->CSelect->addItems(driverNames(catalog));
    VideoCap1->setDriverOpen(false);
    FSource->CSelect->setCurrentIndex(VideoCap1->DriverIndex() < FSource->CSelect->count() ? VideoCap1->DriverIndex()
                                                                                           : -1);
    FSource->exec();
    VideoCap1->setDriverOpen(true);
    // The live picture goes on, from the chosen source; Cancel (or Escape) leaves it as it was.
    if (wasLive && VideoCap1->DriverOpen()) {
        VideoCap1->setVideoPreview(true);
    }
    showPreviewButton();
}

void MainWindow::mn_frunClick() {
    m_uploadCycle->toggle();
}

void MainWindow::TUploadTimer() {
    m_uploadCycle->tick();
}

void MainWindow::CFTPClick() {
    UstawieniaFTP->openFromMainWindow(ServerWindowHeight);
}

void MainWindow::mn_isaveClick() {
    if (DZapisz->exec() != QDialog::Accepted || DZapisz->selectedFiles().isEmpty()) {
        return;
    }
    const bool bitmap = DZapisz->selectedNameFilter() == DZapisz->nameFilters().at(1);
    saveFrameAs(DZapisz->selectedFiles().constFirst(), bitmap ? SaveAsType::Bitmap : SaveAsType::Jpeg);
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
    Bitmap picture = finishPicture(std::move(*frame), finishOptionsInForce(), QDateTime::currentDateTime());
    writeFinishedPicture(picture, path, type == SaveAsType::Jpeg ? QStringLiteral("jpg") : QStringLiteral("bmp"));
    showInformationBox(QStringLiteral("Information"),
                       textOrDesigned(QStringLiteral("ImageSaved"), QStringLiteral("Obraz został zapisany.")));
}

void MainWindow::mn_icopyClick() {
    VideoCap1->GrabFrame();
    VideoCap1->CopyFrameToClipboard();
}

void MainWindow::mn_dsearchClick() {
    const QString phrase = QInputDialog::getText(
        this, textOrDesigned(QStringLiteral("SearchCameras"), QStringLiteral("Wyszukiwarka kamer")),
        textOrDesigned(QStringLiteral("SearchPhrase"), QStringLiteral("Wprowadź szukane słowo/frazę.")));
    if (!phrase.isEmpty()) {
        openWebAddress(cameraSearchAddress(WebLinks.cameraDirectory, phrase));
    }
}

void MainWindow::appendLogLine(const QString& line) {
    m_transferLog.append(line);
}

void MainWindow::showStatus(const QString& text) {
    // The upload worker's progress: a failure in view stays there while the worker tries again, and
    // a long wait for the server is named while it lasts.
    m_workerStatus = text;
    showStatusLine(m_uploadCycle->progressLine(text));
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
    const int room = std::max(1, Panel1->width() - StatusLeft - StatusRightMargin);
    const QStringList lines = fittedLines(m_statusLine, LPozostalo->font(), room, StatusMaximumLines);
    LPozostalo->setText(lines.join(QLatin1Char('\n')));
    // The whole line is the label's tooltip.
    LPozostalo->setToolTip(m_statusLine.whole());
    LPozostalo->adjustSize();
    const int extraLines = LPozostalo->isHidden() ? 0 : std::max<int>(0, int(lines.size()) - 1);
    Panel1->setFixedHeight(PanelHeight + extraLines * LPozostalo->fontMetrics().lineSpacing());
}
void MainWindow::uploadTimerOn() {
    TUpload->start();
}

void MainWindow::uploadTimerOff() {
    TUpload->stop();
}

void MainWindow::setStatusVisible(bool visible) {
    LPozostalo->setVisible(visible);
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
        VideoCap1->setPictureLive();
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString caption =
        !lastFrame.isValid()
            ? uiText(QStringLiteral("CameraFailedAt")) + QLatin1Char(' ') + timeText(now.time(), ClockSeparator)
            : uiText(QStringLiteral("LastPictureAt")) + QLatin1Char(' ') +
                  (lastFrame.date() == now.date() ? timeText(lastFrame.time(), ClockSeparator)
                                                  : QLocale().toString(lastFrame, QLocale::ShortFormat));
    VideoCap1->setPictureStale(caption);
}

void MainWindow::showTrayBadge() {
    m_trayIcon->setIcon(applicationIcon(m_isUploadFailed || m_isCameraFailed ? IconBadge::Warning : IconBadge::None));
}

void MainWindow::cycleReported(const CycleStatus&, bool failed) {
    m_transferLog.cycleEnded(failed);
}

void MainWindow::setSwitchCaption(const QString& caption) {
    mn_frun->setText(caption);
}

Result<> MainWindow::readyCamera() {
    if (ProgramOptions.keepTrying && !VideoCap1->DriverOpen()) {
        // Closed after a failed cycle, or never opened: a camera that does not open yet is this
        // cycle's failure, told as any other.
        try {
            VideoCap1->setDriverOpen(true);
        } catch (const std::exception& error) {
            return Failure{QString::fromUtf8(error.what())};
        }
        if (std::exchange(m_reopenLivePicture, false)) {
            VideoCap1->setVideoPreview(true);
        }
    }
    if (!VideoCap1->DriverOpen()) {
        return Failure{QStringLiteral("the capture driver is not open")};
    }
    return {};
}

Result<FrameGrab> MainWindow::cycleFrameGrab() {
    if (Result<> ready = readyCamera(); !ready) {
        return Failure{ready.reason()};
    }
    return VideoCap1->frameGrab();
}

std::optional<Bitmap> MainWindow::grabFrameNow() {
    if (!readyCamera() || !VideoCap1->GrabFrame()) {
        return std::nullopt;
    }
    return VideoCap1->grabbedFrame();
}

void MainWindow::frameNotSaved(const QString& reason) {
    if (ProgramOptions.keepTrying) {
        // An unattended camera is not left dark by one glitch: the failure is logged (the cycle
        // shows it until a picture comes), and the camera is opened afresh at the next cycle (a
        // network camera's session does so itself).
        appendLogLine(
            logLine(uiText(QStringLiteral("ERR_SaveImage")) + QStringLiteral(" (") + reason + QLatin1Char(')')));
        if (!VideoCap1->isNetworkCamera()) {
            m_reopenLivePicture = m_reopenLivePicture || VideoCap1->VideoPreview();
            VideoCap1->setDriverOpen(false);
        }
        return;
    }
    if (m_uploadCycle->isUploadingOn()) { // (the user may have switched it off while the frame was on its way)
        mn_frunClick();
    }
    showMessageBox(QStringLiteral("Error"), uiText(QStringLiteral("ERR_SaveImage")));
}

void MainWindow::showError(const QString& message) {
    showErrorBox(message);
}

void MainWindow::VideoCap1DblClick() {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) {
        showNormal();
    } else {
        showMaximized();
    }
}

} // namespace skyloupe
