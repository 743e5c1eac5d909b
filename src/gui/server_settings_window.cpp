#include "gui/server_settings_window.h"

#include "core/atomic_file.h"
#include "core/languages.h"
#include "core/password_vault.h"
#include "core/program_state.h"
#include "core/settings_effects.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "gui/main_window.h"
#include "gui/error_box.h"
#include "gui/program_windows.h"
#include "gui/window_design.h"
#include "transfer/ftp_client.h"
#include "transfer/upload_transport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <QValidator>

#include <algorithm>

#include <memory>
#include <optional>

namespace skyloupe {

namespace {

// The designed 512 x 328, with rows added to the groups (the protocol, the SSH key, the copies'
// limits and names) and, below them, the public and the health addresses.
constexpr int RowHeight = 24;
constexpr int GroupAddedRows = 4 * RowHeight;
constexpr int FtpGroupHeight = 225 + GroupAddedRows;
constexpr int AddressesTop = 10 + FtpGroupHeight + 6;
constexpr int FtpWindowAddedRows = GroupAddedRows + 2 * RowHeight + 6;
// The log view, designed three lines tall, is the one place where whole reasons show: it has room
// for about ten.
constexpr int LogAddedHeight = 84;
constexpr QSize FtpWindowClientSize{512, 328 + FtpWindowAddedRows + LogAddedHeight};
constexpr int LogTop = 277 + FtpWindowAddedRows;
constexpr int FtpButtonsTop = 242 + FtpWindowAddedRows;
constexpr int MaximumLogLines = 50;

// Refuses text that would end an FTP command early.
class FtpArgumentValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override { return isSafeFtpArgument(input) ? Acceptable : Invalid; }
};

QLineEdit* lineEdit(QWidget* parent, const char* name, QRect geometry, const QString& toolTip = {}) {
    auto* edit = designedControl<QLineEdit>(parent, name, geometry);
    edit->setToolTip(toolTip);
    edit->setValidator(new FtpArgumentValidator(edit));
    return edit;
}

// A box without arrows for a stored limit, taking the range the settings table gives it.
QSpinBox* limitBox(QWidget* parent, const char* name, QRect geometry, const QString& settingName) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(geometry);
    const IntRange range = storedSetting(settingName).range.value();
    box->setRange(range.low, range.high);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return box;
}

// Each line of the log view, ended by a line break, as the log file holds it.
int lineCount(const QPlainTextEdit& view) {
    return view.document()->isEmpty() ? 0 : view.document()->blockCount();
}

} // namespace

QString normalisedRemoteDirectory(const QString& directory) {
    QString normalised = directory;
    if (!normalised.startsWith(QLatin1Char('/'))) {
        normalised.prepend(QLatin1Char('/'));
    }
    if (!normalised.endsWith(QLatin1Char('/'))) {
        normalised.append(QLatin1Char('/'));
    }
    return normalised;
}

QString SelectFolder(const QString& title, QWidget* owner) {
    // Qt's own dialog, so that it can be placed: the system's dialogs choose their own place.
    QFileDialog dialog(owner, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        dialog.move(screen->geometry().width() / 2, screen->geometry().height() / 2);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

ServerSettingsWindow::ServerSettingsWindow(UploadTransport& connection, TransferLog& transferLog, QWidget* parent)
    : QDialog(parent), m_connection(connection) {
    applyWindowDesign(*this, {"UstawieniaFTP", QStringLiteral("Ustawienia FTP"), FtpWindowClientSize,
                              WindowBorder::Tool, StaysOnTop::Yes});
    ITlo = addPanelBackground(*this, QColor(242, 242, 242), {0, 0, FtpWindowClientSize.width(), LogTop});

    createServerGroup();
    createSettingGroup();
    createAddressRows();

    bTest =
        designedControl<QPushButton>(this, "bTest", {12, FtpButtonsTop, 111, 25}, QStringLiteral("Test połączenia"));
    lPasswordHome = new QLabel(this);
    lPasswordHome->setObjectName(QStringLiteral("lPasswordHome"));
    lPasswordHome->setGeometry(130, FtpButtonsTop - 4, 208, 34);
    lPasswordHome->setWordWrap(true);
    lPasswordHome->hide();
    bCancel = designedControl<QPushButton>(this, "bCancel", {344, FtpButtonsTop, 75, 25}, QStringLiteral("Anuluj"));
    bSave = designedControl<QPushButton>(this, "bSave", {424, FtpButtonsTop, 75, 25}, QStringLiteral("Zapisz"));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, LogTop, FtpWindowClientSize.width(), FtpWindowClientSize.height() - LogTop);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    connect(bTest, &QPushButton::clicked, this, [this] { runHandler([this] { bTestClick(); }); });
    connect(bCancel, &QPushButton::clicked, this, [this] { runHandler([this] { bCancelClick(); }); });
    connect(bSave, &QPushButton::clicked, this, [this] { runHandler([this] { bSaveClick(); }); });
    connect(FlatButton1, &QPushButton::clicked, this, [this] { runHandler([this] { FlatButton1Click(); }); });
    connect(bKeyFile, &QPushButton::clicked, this, [this] { runHandler([this] { bKeyFileClick(); }); });
    connect(CProtocol, &QComboBox::currentIndexChanged, this, [this] { runHandler([this] { CProtocolChange(); }); });
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { runHandler([this] { Memo1Change(); }); });
    for (const QString& line : transferLog.recentLines()) {
        Memo1->appendPlainText(line);
    }
    connect(&transferLog, &TransferLog::lineAdded, Memo1, &QPlainTextEdit::appendPlainText);

    // The holders: every change is in force at once, saved or not.
    connect(CRozlacz, &QCheckBox::toggled, this, [](bool on) { UploadOptions.logOutAfterUpload = on; });
    connect(EFileName, &QLineEdit::textChanged, this, [](const QString& text) { UploadOptions.remoteBaseName = text; });
    connect(ChJPG, &QRadioButton::toggled, this, [](bool on) { UploadOptions.sendAsJpeg = on; });
    connect(ERefresh, &QSpinBox::valueChanged, this, [](int seconds) { UploadOptions.refreshSeconds = seconds; });
    connect(CSaveImage, &QCheckBox::toggled, this, [](bool on) { UploadOptions.keepDatedCopies = on; });
    connect(EDir, &QLineEdit::textChanged, this, [](const QString& text) { UploadOptions.imagesDirectory = text; });
    connect(EKeepDays, &QSpinBox::valueChanged, this, [](int days) { UploadOptions.keepCopiesDays = days; });
    connect(EKeepMegabytes, &QSpinBox::valueChanged, this,
            [](int megabytes) { UploadOptions.keepCopiesMegabytes = megabytes; });
    connect(CCopyNames, &QComboBox::currentIndexChanged, this, [](int index) { UploadOptions.copyNames = index; });
    connect(EPublicAddress, &QLineEdit::textChanged, this,
            [](const QString& text) { UploadOptions.publicAddress = text.trimmed(); });
    connect(EHealthAddress, &QLineEdit::textChanged, this,
            [](const QString& text) { UploadOptions.healthAddress = text.trimmed(); });

    // The controls stand on a page that scrolls where the screen is lower than the window (a large
    // scale on a small screen); elsewhere the page fills the window and nothing scrolls.
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("Page"));
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        control->setParent(m_page);
    }
    m_page->setFixedSize(FtpWindowClientSize);
    m_page->setPalette(palette());
    m_page->setAutoFillBackground(true);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("Scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_page);
    m_scroll->setGeometry(rect());

    // The designed order, then the added controls: the protocol decides what the others mean.
    setKeyboardOrder({bCancel,        bSave,          EHost,          EUzytkownik,  EHaslo,         EKatalog,
                      CPasywny,       CRozlacz,       EFileName,      ChJPG,        ChBMP,          ERefresh,
                      CSaveImage,     EDir,           FlatButton1,    EKeepDays,    EKeepMegabytes, CCopyNames,
                      CSafePublish,   CProtocol,      CTls,           EFingerprint, EKeyFile,       bKeyFile,
                      EKeyPassphrase, EPublicAddress, EHealthAddress, Memo1,        bTest});
    makeSaveTheDefault(*this, *bSave);
}

ServerSettingsWindow::~ServerSettingsWindow() {
    if (m_test) {
        m_connection.abort();
        m_test->wait();
        delete m_test;
    }
}

void ServerSettingsWindow::createServerGroup() {
    GServer = new QGroupBox(QStringLiteral("Serwer"), this);
    GServer->setObjectName(QStringLiteral("GServer"));
    GServer->setGeometry(12, 10, 219, FtpGroupHeight);
    lHost = designedControl<QLabel>(GServer, "lHost", {9, 18, 200, 16}, QStringLiteral("Host:"));
    EHost = lineEdit(GServer, "EHost", {9, 35, 200, 20}, QStringLiteral("Adres serwera ftp"));
    lUser = designedControl<QLabel>(GServer, "lUser", {9, 54, 200, 16}, QStringLiteral("Użytkownik:"));
    EUzytkownik = lineEdit(GServer, "EUzytkownik", {9, 71, 200, 20}, QStringLiteral("Nazwa użytkownika"));
    lPassword = designedControl<QLabel>(GServer, "lPassword", {9, 90, 200, 16}, QStringLiteral("Hasło:"));
    EHaslo = lineEdit(GServer, "EHaslo", {9, 107, 200, 20}, QStringLiteral("Hasło dostępu"));
    EHaslo->setEchoMode(QLineEdit::Password);
    lDirectory = designedControl<QLabel>(GServer, "lDirectory", {9, 126, 200, 16}, QStringLiteral("Katalog:"));
    EKatalog = lineEdit(GServer, "EKatalog", {9, 143, 200, 20}, QStringLiteral("Katalog na serwerze"));
    EKatalog->setText(QStringLiteral("/"));
    CPasywny = designedControl<QCheckBox>(GServer, "CPasywny", {10, 168, 199, 20}, QStringLiteral("Tryb pasywny"));
    CPasywny->setChecked(true);
    CRozlacz = designedControl<QCheckBox>(GServer, "CRozlacz", {10, 190, 199, 20},
                                          QStringLiteral("Rozłącz po przesłaniu obrazu"));
    lProtocol = designedControl<QLabel>(GServer, "lProtocol", {9, 218, 80, 18}, QStringLiteral("Protokół:"));
    CProtocol = designedControl<QComboBox>(GServer, "CProtocol", {95, 216, 114, 22});
    CProtocol->addItems({QStringLiteral("FTP"), QStringLiteral("SFTP")});
}

void ServerSettingsWindow::createSettingGroup() {
    GSetting = new QGroupBox(QStringLiteral("Ustawienia"), this);
    GSetting->setObjectName(QStringLiteral("GSetting"));
    GSetting->setGeometry(240, 10, 259, FtpGroupHeight);
    lFileName = designedControl<QLabel>(GSetting, "lFileName", {7, 31, 74, 20}, QStringLiteral("Nazwa pliku"));
    EFileName = lineEdit(GSetting, "EFileName", {82, 31, 66, 20});
    EFileName->setText(UploadOptions.remoteBaseName);
    ChJPG = designedControl<QRadioButton>(GSetting, "ChJPG", {152, 32, 44, 18}, QStringLiteral(".jpg"));
    ChBMP = designedControl<QRadioButton>(GSetting, "ChBMP", {200, 32, 50, 18}, QStringLiteral(".bmp"));
    ChJPG->setChecked(true);

    lRefresh =
        designedControl<QLabel>(GSetting, "lRefresh", {9, 60, 122, 36}, QStringLiteral("Wysyłaj nowy obraz co "));
    lRefresh->setWordWrap(true);
    lRefresh->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ERefresh = new QSpinBox(GSetting);
    ERefresh->setObjectName(QStringLiteral("ERefresh"));
    ERefresh->setGeometry(134, 68, 64, 20);
    ERefresh->setRange(1, 100000);
    ERefresh->setValue(60);
    lSecond = designedControl<QLabel>(GSetting, "lSecond", {202, 70, 54, 16}, QStringLiteral("sekund"));

    CSaveImage = designedControl<QCheckBox>(GSetting, "CSaveImage", {12, 110, 240, 20},
                                            QStringLiteral("Zapisuj obrazy dodatkowo na dysku:"));
    EDir = lineEdit(GSetting, "EDir", {13, 134, 200, 20});
    FlatButton1 = designedControl<QPushButton>(GSetting, "FlatButton1", {216, 134, 27, 20}, QStringLiteral("..."));
    lKeepCopies = designedControl<QLabel>(GSetting, "lKeepCopies", {13, 160, 80, 18}, QStringLiteral("Trzymaj kopie:"));
    EKeepDays = limitBox(GSetting, "EKeepDays", {95, 158, 48, 20}, QStringLiteral("keep copies days"));
    lKeepDays = designedControl<QLabel>(GSetting, "lKeepDays", {145, 160, 30, 18}, QStringLiteral("dni"));
    EKeepMegabytes = limitBox(GSetting, "EKeepMegabytes", {177, 158, 52, 20}, QStringLiteral("keep copies megabytes"));
    lKeepMegabytes = designedControl<QLabel>(GSetting, "lKeepMegabytes", {231, 160, 24, 18}, QStringLiteral("MB"));
    lCopyNames = designedControl<QLabel>(GSetting, "lCopyNames", {13, 184, 80, 18}, QStringLiteral("Nazwy kopii:"));
    CCopyNames = designedControl<QComboBox>(GSetting, "CCopyNames", {95, 182, 155, 22});
    CCopyNames->addItems({QStringLiteral("data i godzina"), QStringLiteral("RRRR-MM-DD …")});

    CSafePublish = designedControl<QCheckBox>(GSetting, "CSafePublish", {12, 206, 240, 20},
                                              QStringLiteral("Publikuj przez plik tymczasowy"));
    lTls = designedControl<QLabel>(GSetting, "lTls", {13, 230, 80, 18}, QStringLiteral("Szyfrowanie:"));
    CTls = designedControl<QComboBox>(GSetting, "CTls", {95, 228, 155, 22});
    CTls->addItems({QStringLiteral("Brak (zwykłe FTP)"), QStringLiteral("Jawne TLS"), QStringLiteral("Niejawne TLS")});
    lFingerprint = designedControl<QLabel>(GSetting, "lFingerprint", {13, 252, 80, 18}, QStringLiteral("Odcisk:"));
    EFingerprint = designedControl<QLineEdit>(GSetting, "EFingerprint", {95, 250, 155, 20});
    EFingerprint->setPlaceholderText(QStringLiteral("SHA-256"));
    connect(EFingerprint, &QLineEdit::textChanged, EFingerprint,
            [this](const QString& text) { EFingerprint->setToolTip(text); });
    lKeyFile = designedControl<QLabel>(GSetting, "lKeyFile", {13, 276, 80, 18}, QStringLiteral("Plik klucza:"));
    EKeyFile = lineEdit(GSetting, "EKeyFile", {95, 274, 126, 20});
    connect(EKeyFile, &QLineEdit::textChanged, EKeyFile, [this](const QString& text) { EKeyFile->setToolTip(text); });
    bKeyFile = designedControl<QPushButton>(GSetting, "bKeyFile", {223, 274, 27, 20}, QStringLiteral("..."));
    lKeyPassphrase =
        designedControl<QLabel>(GSetting, "lKeyPassphrase", {13, 298, 80, 18}, QStringLiteral("Hasło klucza:"));
    EKeyPassphrase = lineEdit(GSetting, "EKeyPassphrase", {95, 296, 155, 20});
    EKeyPassphrase->setEchoMode(QLineEdit::Password);
}

void ServerSettingsWindow::createAddressRows() {
    lPublicAddress = designedControl<QLabel>(this, "lPublicAddress", {12, AddressesTop + 2, 110, 18},
                                             QStringLiteral("Adres publiczny:"));
    EPublicAddress = designedControl<QLineEdit>(this, "EPublicAddress", {124, AddressesTop, 375, 20});
    EPublicAddress->setPlaceholderText(QStringLiteral("https://"));
    lHealthAddress = designedControl<QLabel>(this, "lHealthAddress", {12, AddressesTop + RowHeight + 2, 110, 18},
                                             QStringLiteral("Adres kontrolny:"));
    EHealthAddress = designedControl<QLineEdit>(this, "EHealthAddress", {124, AddressesTop + RowHeight, 375, 20});
    EHealthAddress->setPlaceholderText(QStringLiteral("https://"));
}

void ServerSettingsWindow::showEvent(QShowEvent* event) {
    runHandler([this] { FormShow(); });
    QDialog::showEvent(event);
}

void ServerSettingsWindow::FormShow() {
    m_whenShown.take();
    EHost->setText(CurrentServer.Host);
    EUzytkownik->setText(CurrentServer.Login);
    EHaslo->setText(CurrentServer.Password);
    EKatalog->setText(CurrentServer.Directory);
    CPasywny->setChecked(CurrentServer.Passive);
    CSafePublish->setChecked(CurrentServer.SafePublish);
    CTls->setCurrentIndex(CurrentServer.Tls);
    m_otherFingerprint.clear();
    {
        const QSignalBlocker quiet(CProtocol);
        CProtocol->setCurrentIndex(CurrentServer.Protocol);
    }
    EFingerprint->setText(isSftpChosen() ? CurrentServer.SshHostKey : CurrentServer.TlsFingerprint);
    m_otherFingerprint = isSftpChosen() ? CurrentServer.TlsFingerprint : CurrentServer.SshHostKey;
    EKeyFile->setText(CurrentServer.SshKeyFile);
    EKeyPassphrase->setText(CurrentServer.KeyPassphrase);
    showProtocolControls();
    // The holders show the settings in force (start-up loads them after this window is made).
    CRozlacz->setChecked(UploadOptions.logOutAfterUpload);
    EFileName->setText(UploadOptions.remoteBaseName);
    (UploadOptions.sendAsJpeg ? ChJPG : ChBMP)->setChecked(true);
    ERefresh->setValue(UploadOptions.refreshSeconds);
    CSaveImage->setChecked(UploadOptions.keepDatedCopies);
    EDir->setText(UploadOptions.imagesDirectory);
    EKeepDays->setValue(UploadOptions.keepCopiesDays);
    EKeepMegabytes->setValue(UploadOptions.keepCopiesMegabytes);
    CCopyNames->setCurrentIndex(UploadOptions.copyNames);
    EPublicAddress->setText(UploadOptions.publicAddress);
    EHealthAddress->setText(UploadOptions.healthAddress);
    for (QSpinBox* limit : {EKeepDays, EKeepMegabytes}) {
        limit->setToolTip(uiText(QStringLiteral("NoLimit")));
    }
    EPublicAddress->setToolTip(uiText(QStringLiteral("PublicAddressHint")));
    EHealthAddress->setToolTip(uiText(QStringLiteral("HealthAddressHint")));
    CCopyNames->setToolTip(uiText(QStringLiteral("CopyNamesHint")));
    showPasswordHome();
    fitLabels();
}

void ServerSettingsWindow::fitLabels() {
    // The labels take the room their texts need in the language in use; the boxes beside them keep
    // to the group's right edge.
    constexpr int BoxesRight = 250;
    constexpr int LabelGap = 6; // between a label's text and its box, at any scale
    const int labelWidth =
        std::max({80, lCopyNames->sizeHint().width(), lTls->sizeHint().width(), lFingerprint->sizeHint().width(),
                  lKeyFile->sizeHint().width(), lKeyPassphrase->sizeHint().width()});
    for (QLabel* label : {lCopyNames, lTls, lFingerprint, lKeyFile, lKeyPassphrase}) {
        label->resize(labelWidth, label->height());
    }
    const int boxLeft = lTls->x() + labelWidth + LabelGap;
    for (QWidget* box : {static_cast<QWidget*>(CCopyNames), static_cast<QWidget*>(CTls),
                         static_cast<QWidget*>(EFingerprint), static_cast<QWidget*>(EKeyPassphrase)}) {
        box->setGeometry(boxLeft, box->y(), BoxesRight - boxLeft, box->height());
    }
    EKeyFile->setGeometry(boxLeft, EKeyFile->y(), bKeyFile->x() - 2 - boxLeft, EKeyFile->height());
    // The interval's label wraps before its last word, never leaving that word alone on a line
    // ("co" in Polish).
    QString interval = lRefresh->text().trimmed();
    if (const qsizetype lastBlank = interval.lastIndexOf(QLatin1Char(' ')); lastBlank > 0) {
        interval[lastBlank] = QChar::Nbsp;
    }
    lRefresh->setText(interval);
    // The test button fits its text with room to its edges; the password note moves along.
    bTest->resize(std::max(111, bTest->sizeHint().width() + 8), bTest->height());
    const int noteLeft = std::max(130, bTest->geometry().right() + 8);
    lPasswordHome->setGeometry(noteLeft, lPasswordHome->y(), bCancel->x() - 6 - noteLeft, lPasswordHome->height());
    // The copies' limits: the label's room, then the two boxes with their units, the boxes sharing
    // what the texts leave of the row.
    int left = lKeepCopies->x() + std::max(60, lKeepCopies->sizeHint().width()) + 2;
    lKeepCopies->resize(left - 2 - lKeepCopies->x(), lKeepCopies->height());
    const std::pair<QSpinBox*, QLabel*> limits[] = {{EKeepDays, lKeepDays}, {EKeepMegabytes, lKeepMegabytes}};
    const int unitsWidth = lKeepDays->sizeHint().width() + lKeepMegabytes->sizeHint().width() + 2 + 4 + 2;
    const int boxWidth = std::clamp((BoxesRight - left - unitsWidth) / 2, 30, 56);
    for (const auto& [box, unit] : limits) {
        box->setGeometry(left, box->y(), boxWidth, box->height());
        unit->setGeometry(left + boxWidth + 2, unit->y(), unit->sizeHint().width(), unit->height());
        left = unit->x() + unit->width() + 4;
    }
    // The addresses' labels take the room of the wider one.
    const int addressLabelWidth =
        std::max({90, lPublicAddress->sizeHint().width(), lHealthAddress->sizeHint().width()});
    for (auto [label, box] : {std::pair{lPublicAddress, EPublicAddress}, std::pair{lHealthAddress, EHealthAddress}}) {
        label->resize(addressLabelWidth, label->height());
        const int boxLeft = label->x() + addressLabelWidth + 4;
        box->setGeometry(boxLeft, box->y(), GSetting->geometry().right() - boxLeft + 1, box->height());
    }
    // The protocol's label and box share the server group's width in the same way.
    const int protocolLabelWidth = std::max(60, lProtocol->sizeHint().width());
    lProtocol->resize(protocolLabelWidth, lProtocol->height());
    const int protocolLeft = lProtocol->x() + protocolLabelWidth + 2;
    CProtocol->setGeometry(protocolLeft, CProtocol->y(), 209 - protocolLeft, CProtocol->height());
}

bool ServerSettingsWindow::isSftpChosen() const {
    return CProtocol->currentIndex() == qint32(TransferProtocol::Sftp);
}

void ServerSettingsWindow::showProtocolControls() {
    const bool sftp = isSftpChosen();
    CPasywny->setEnabled(!sftp);
    CTls->setEnabled(!sftp);
    lTls->setEnabled(!sftp);
    for (QWidget* control :
         std::initializer_list<QWidget*>{lKeyFile, EKeyFile, bKeyFile, lKeyPassphrase, EKeyPassphrase}) {
        control->setVisible(sftp);
    }
    EFingerprint->setPlaceholderText(sftp ? QStringLiteral("SHA256:...") : QStringLiteral("SHA-256"));
}

void ServerSettingsWindow::CProtocolChange() {
    // The box shows the trusted certificate for FTP, the trusted host key for SFTP; each keeps its edit.
    const QString shown = EFingerprint->text();
    EFingerprint->setText(m_otherFingerprint);
    m_otherFingerprint = shown;
    showProtocolControls();
}

void ServerSettingsWindow::bKeyFileClick() {
    const QString title = uiText(QStringLiteral("SelectKeyFile"));
    QString file;
    if (m_keyFilePicker) {
        file = m_keyFilePicker(title);
    } else {
        QFileDialog dialog(this, title, QDir::homePath() + QStringLiteral("/.ssh"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setOptions(QFileDialog::DontUseNativeDialog);
        dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            file = dialog.selectedFiles().constFirst();
        }
    }
    if (!file.isEmpty()) {
        EKeyFile->setText(file);
    }
}

void ServerSettingsWindow::passwordLoaded() {
    m_whenShown.amend([](ServerSettings& server, ServerWindowSettings&) {
        server.Password = CurrentServer.Password;
        server.PasswordKnown = CurrentServer.PasswordKnown;
        server.KeyPassphrase = CurrentServer.KeyPassphrase;
        server.KeyPassphraseKnown = CurrentServer.KeyPassphraseKnown;
    });
    if (isVisible() && !EHaslo->isModified()) {
        EHaslo->setText(CurrentServer.Password);
        showPasswordHome();
    }
    if (isVisible() && !EKeyPassphrase->isModified()) {
        EKeyPassphrase->setText(CurrentServer.KeyPassphrase);
    }
}

void ServerSettingsWindow::showPasswordHome() {
    if (!CurrentServer.PasswordKnown) {
        lPasswordHome->setText(uiText(QStringLiteral("PasswordUnknown")));
        lPasswordHome->setToolTip(QString());
        lPasswordHome->show();
        return;
    }
    // A Save that reached the keyring removed the password from the settings file.
    SettingsStore store;
    const bool inSettingsFile = store.openKey(SettingsStore::ProgramKey, false) && store.valueExists(PasswordValueName);
    lPasswordHome->setText(uiText(QStringLiteral("PasswordInFile")));
    lPasswordHome->setToolTip(m_keyringFailure);
    lPasswordHome->setVisible(inSettingsFile);
}

void ServerSettingsWindow::openFromMainWindow(int clientHeight) {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    m_page->setFixedSize(FtpWindowClientSize.width(), clientHeight);
    // No taller than the screen's free height less the title bar: the page scrolls then.
    int shownHeight = clientHeight;
    if (const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const int titleBar = frameGeometry().height() > height() ? frameGeometry().height() - height() : 32;
        shownHeight = std::min(clientHeight, shownOn->availableGeometry().height() - titleBar);
    }
    const int scrollBar = shownHeight < clientHeight ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    setFixedSize(FtpWindowClientSize.width() + scrollBar, shownHeight);
    m_scroll->setGeometry(rect());
    if (shownHeight < clientHeight) {
        centreOnScreen(*this);
    }
    show();
    raise();
    activateWindow();
}

ServerSettings ServerSettingsWindow::serverFromBoxes() const {
    ServerSettings server = CurrentServer;
    server.Host = EHost->text();
    server.Login = EUzytkownik->text();
    // An unknown password (the keyring did not answer) stays unknown until the user types one.
    if (server.PasswordKnown || EHaslo->isModified()) {
        server.Password = EHaslo->text();
        server.PasswordKnown = true;
    }
    if (server.KeyPassphraseKnown || EKeyPassphrase->isModified()) {
        server.KeyPassphrase = EKeyPassphrase->text();
        server.KeyPassphraseKnown = true;
    }
    server.Directory = EKatalog->text();
    server.Passive = CPasywny->isChecked();
    server.SafePublish = CSafePublish->isChecked();
    server.Tls = CTls->currentIndex();
    server.Protocol = CProtocol->currentIndex();
    const bool sftp = isSftpChosen();
    server.TlsFingerprint = (sftp ? m_otherFingerprint : EFingerprint->text()).trimmed();
    server.SshHostKey = (sftp ? EFingerprint->text() : m_otherFingerprint).trimmed();
    server.SshKeyFile = EKeyFile->text();
    return server;
}

void ServerSettingsWindow::copyServerBoxesIntoSettings() {
    CurrentServer = serverFromBoxes();
}

void ServerSettingsWindow::bSaveClick() {
    if (m_isSaving) {
        return;
    }
    // An SFTP folder is used as given: a relative one is below the log-in folder.
    if (!isSftpChosen()) {
        EKatalog->setText(normalisedRemoteDirectory(EKatalog->text()));
    }
    const ServerSettings edited = serverFromBoxes();
    // Only known secrets are saved: an unknown one (the keyring did not answer) stays where it is.
    std::vector<SecretText> secrets;
    for (const StoredSecret* secret : StoredSecrets) {
        if (edited.*secret->known) {
            secrets.push_back({secret, edited.*secret->text});
        }
    }
    // The keyring may take a while (it may ask the user to unlock it): the window stays live, with its
    // buttons off, and the Save ends when the keyring has answered.
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    setSaving(true);
    secretsToKeyringThen(store, std::move(secrets), this, [this, edited](const std::vector<PasswordToKeyring>& stored) {
        setSaving(false);
        runHandler([&] { finishSave(edited, stored); });
    });
}

void ServerSettingsWindow::finishSave(const ServerSettings& edited, const std::vector<PasswordToKeyring>& secrets) {
    // The store writes from the holders; the server settings take the boxes' values only for the
    // write, so a failing write leaves the settings in force as they were.
    const ServerSettings inForce = CurrentServer;
    CurrentServer = edited;
    try {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        std::vector<ValueChange> secretChanges;
        secretChanges.reserve(secrets.size());
        for (const PasswordToKeyring& secret : secrets) {
            secretChanges.push_back(secret.fileChange);
        }
        store.writeValues(storedChangesWithSecrets(FtpWindowSaveOrder, secretChanges));
    } catch (...) {
        CurrentServer = inForce;
        throw;
    }
    m_keyringFailure.clear();
    for (const PasswordToKeyring& secret : secrets) {
        if (m_keyringFailure.isEmpty()) {
            m_keyringFailure = secret.saved.keyringFailure;
        }
    }
    SettingsInEffect before = settingsInEffect();
    before.server = inForce;
    m_whenShown.keep();
    hide();
    applySettingsChange(before, QCoreApplication::applicationFilePath());
    if (Form1) {
        Form1->showNextStep(); // a server set up: its hint goes
    }
}

void ServerSettingsWindow::setSaving(bool saving) {
    m_isSaving = saving;
    bSave->setEnabled(!saving);
    bCancel->setEnabled(!saving);
    bTest->setEnabled(!saving && !m_test);
}

void ServerSettingsWindow::bCancelClick() {
    reject();
}

void ServerSettingsWindow::reject() {
    if (m_isSaving) {
        return; // the Save under way ends first
    }
    m_whenShown.putBack();
    QDialog::reject();
}

void ServerSettingsWindow::bTestClick() {
    if (m_test) {
        return;
    }
    copyServerBoxesIntoSettings();
    bTest->setEnabled(false);
    // The client may be busy with an upload or wait for a dead server for minutes: the test waits
    // for it on a thread of its own, and its log lines come back here in order.
    UploadTransport* connection = &m_connection;
    auto refused = std::make_shared<std::optional<RefusedIdentity>>();
    // A test always tests the settings in the boxes: an open connection (an upload under way holds
    // it until it ends) is closed first, and the test's own is closed after it.
    m_test = QThread::create([connection, refused, server = CurrentServer] {
        if (UploadSessionOpen) {
            connection->disconnectFromServer();
        }
        connection->connectToServer(server, true);
        *refused = connection->takeRefusedIdentity();
        if (UploadSessionOpen) {
            connection->disconnectFromServer();
        }
    });
    const bool isHostKey = CurrentServer.Protocol == qint32(TransferProtocol::Sftp);
    connect(m_test, &QThread::finished, this, [this, refused, isHostKey] {
        m_test->deleteLater();
        m_test = nullptr;
        bTest->setEnabled(!m_isSaving);
        if (*refused) {
            runHandler([&] { offerToTrust((*refused)->fingerprint, (*refused)->problem, isHostKey); });
        }
        emit testFinished();
    });
    m_test->start();
}

void ServerSettingsWindow::offerToTrust(const QString& fingerprint, const QString& problem, bool isHostKey) {
    // A host key's fingerprint names its hash itself ("SHA256:...").
    const QString question = isHostKey ? uiText(QStringLiteral("TrustHostKey")) + QStringLiteral("\n\n") + fingerprint
                                       : uiText(QStringLiteral("TrustCertificate")) + QStringLiteral("\n\n") + problem +
                                             QStringLiteral("\n\nSHA-256:\n") + fingerprint;
    const bool trusted = m_trustQuestion ? m_trustQuestion(question)
                                         : QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    if (!trusted) {
        return;
    }
    // The box shows this protocol's fingerprint as long as the protocol chosen is the one tested.
    if (isHostKey == isSftpChosen()) {
        EFingerprint->setText(fingerprint);
    } else {
        m_otherFingerprint = fingerprint;
    }
    (isHostKey ? CurrentServer.SshHostKey : CurrentServer.TlsFingerprint) = fingerprint;
    bTestClick();
}

void ServerSettingsWindow::FlatButton1Click() {
    const QString title = QStringLiteral("Select a folder");
    const QString folder = m_folderPicker ? m_folderPicker(title) : SelectFolder(title, this);
    if (!folder.isEmpty()) {
        EDir->setText(folder);
    }
}

void ServerSettingsWindow::Memo1Change() {
    const int lines = lineCount(*Memo1);
    if (lines > 1) {
        writeLogFile();
    }
    if (lines > MaximumLogLines) {
        Memo1->clear();
    }
}

void ServerSettingsWindow::writeLogFile() {
    QByteArray contents = Memo1->toPlainText().toUtf8();
    contents.append('\n');
    try {
        writeFileAtomically(TransferLogPath, contents, FilePermissions::Ordinary, FileDurability::Replace);
    } catch (const std::runtime_error&) {
        // One box at a time: lines that arrive while it is open try again with the next change.
        if (m_reportingLogFailure) {
            return;
        }
        m_reportingLogFailure = true;
        showErrorBox(QStringLiteral("Cannot create file %1").arg(TransferLogPath));
        m_reportingLogFailure = false;
    }
}

} // namespace skyloupe
