/*
 * A dialog for editing the upload settings: server, protocol, secrets, copies, addresses. It also
 * tests a connection and mirrors the transfer log into a view and a file. Each showing copies the
 * settings in force into m_draft and fills the controls from it. The upload controls write back
 * into m_draft as they change, while the server record is read from the boxes only when testing or
 * saving. Save sends the known secrets to the keyring asynchronously and commits only when the
 * keyring answers; m_isSaving blocks a second Save and Cancel meanwhile. A test runs on its own
 * thread held in m_test, one at a time, and a refused certificate or host key can be trusted and
 * tested again.
 */
#include "gui/server_settings_window.h"

#include "core/atomic_file.h"
#include "core/languages.h"
#include "core/password_vault.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "gui/error_box.h"
#include "gui/main_window.h"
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
// Four rows of 24 make 96 pixels added to each group.
constexpr int GroupAddedRows = 4 * RowHeight;
// The groups grow from 225 to 321 pixels tall.
constexpr int FtpGroupHeight = 225 + GroupAddedRows;
// The address rows start 6 pixels below the groups, which start at 10: 10 + 321 + 6 = 337.
constexpr int AddressesTop = 10 + FtpGroupHeight + 6;
// 96 for the groups, 48 for the two address rows and 6 of spacing make 150 pixels added above the
// buttons.
constexpr int FtpWindowAddedRows = GroupAddedRows + 2 * RowHeight + 6;
// The log view, designed three lines tall, is the one place where whole reasons show: it has room
// for about ten.
constexpr int LogAddedHeight = 84;
// 328 + 150 + 84 gives a client area of 512 x 562.
constexpr QSize FtpWindowClientSize{512, 328 + FtpWindowAddedRows + LogAddedHeight};
// The log starts at 277 + 150 = 427, so it is 562 - 427 = 135 pixels tall.
constexpr int LogTop = 277 + FtpWindowAddedRows;
// The buttons move down by the same 150, to 392, and stay above the log at 427.
constexpr int FtpButtonsTop = 242 + FtpWindowAddedRows;
// Once the view holds more lines than this, transferLogChanged writes them to the file and empties
// the view.
constexpr int MaximumLogLines = 50;

// Refuses text that would end an FTP command early.
class FtpArgumentValidator final : public QValidator {
public:
    using QValidator::QValidator;
    // Never answers Intermediate, so a keystroke that would make the text fail isSafeFtpArgument
    // is refused outright rather than allowed while typing.
    State validate(QString& input, int&) const override { return isSafeFtpArgument(input) ? Acceptable : Invalid; }
};

// A designed line edit that also carries the FTP argument validator; the validator is parented to
// the edit and goes with it. The fingerprint and address boxes are made with designedControl
// directly and so take any text.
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
    // value() on the optional range throws std::bad_optional_access if the table gives this
    // setting no range, so each name passed here must have one.
    const IntRange range = storedSetting(settingName).range.value();
    box->setRange(range.low, range.high);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return box;
}

// Each line of the log view, ended by a line break, as the log file holds it.
int lineCount(const QPlainTextEdit& view) {
    // An empty QTextDocument still counts one block, so emptiness is checked first: no text gives
    // 0 and one line gives 1.
    return view.document()->isEmpty() ? 0 : view.document()->blockCount();
}

} // namespace

// Adds a leading and a trailing slash where missing, and leaves inner slashes alone: "pub" becomes
// "/pub/", "a/b/" becomes "/a/b/", and an empty text becomes "/" (the prepended slash already ends
// it, so nothing is appended).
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

// Returns the chosen folder, or an empty string when the dialog is cancelled or returns no
// selection; callers take the empty string as no choice.
QString selectFolder(const QString& title, QWidget* owner) {
    // Qt's own dialog, so that it can be placed: the system's dialogs choose their own place.
    QFileDialog dialog(owner, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The dialog's top-left corner goes to the middle of the primary screen, for example 960,
        // 540 on a 1920 x 1080 screen.
        dialog.move(screen->geometry().width() / 2, screen->geometry().height() / 2);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

// Builds the controls on the dialog itself and wires them. It then moves every direct child onto a
// fixed-size page inside a scroll area, so all connections and geometry are set before the move.
// The connection is held by reference and must outlive the window, whose destructor still uses it.
ServerSettingsWindow::ServerSettingsWindow(UploadTransport& connection, TransferLog& transferLog, QWidget* parent)
    : QDialog(parent), m_connection(connection) {
    applyWindowDesign(*this, {"UstawieniaFTP", QStringLiteral("Ustawienia FTP"), FtpWindowClientSize,
                              WindowBorder::Tool, StaysOnTop::Yes});
    // The panel background covers only the area above the log, from 0 to 427.
    backgroundPicture = addPanelBackground(*this, QColor(242, 242, 242), {0, 0, FtpWindowClientSize.width(), LogTop});

    createServerGroup();
    createSettingGroup();
    createAddressRows();

    testButton =
        designedControl<QPushButton>(this, "bTest", {12, FtpButtonsTop, 111, 25}, QStringLiteral("Test połączenia"));
    passwordHomeLabel = new QLabel(this);
    passwordHomeLabel->setObjectName(QStringLiteral("lPasswordHome"));
    // The note sits between the test button and Cancel, 4 pixels above the buttons and tall enough
    // for two wrapped lines. It stays hidden until showPasswordHome decides.
    passwordHomeLabel->setGeometry(130, FtpButtonsTop - 4, 208, 34);
    passwordHomeLabel->setWordWrap(true);
    passwordHomeLabel->hide();
    cancelButton =
        designedControl<QPushButton>(this, "bCancel", {344, FtpButtonsTop, 75, 25}, QStringLiteral("Anuluj"));
    saveButton = designedControl<QPushButton>(this, "bSave", {424, FtpButtonsTop, 75, 25}, QStringLiteral("Zapisz"));

    transferLogView = new QPlainTextEdit(this);
    transferLogView->setObjectName(QStringLiteral("Memo1"));
    // The log takes the full width and the rest of the height below LogTop.
    transferLogView->setGeometry(0, LogTop, FtpWindowClientSize.width(), FtpWindowClientSize.height() - LogTop);
    transferLogView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // Each button, the protocol box and the log view reach their handlers through runHandler.
    connect(testButton, &QPushButton::clicked, this, [this] { runHandler([this] { testConnection(); }); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { runHandler([this] { cancel(); }); });
    connect(saveButton, &QPushButton::clicked, this, [this] { runHandler([this] { save(); }); });
    connect(copiesFolderButton, &QPushButton::clicked, this, [this] { runHandler([this] { chooseCopiesFolder(); }); });
    connect(keyFileButton, &QPushButton::clicked, this, [this] { runHandler([this] { chooseKeyFile(); }); });
    connect(protocolChoice, &QComboBox::currentIndexChanged, this,
            [this] { runHandler([this] { protocolChanged(); }); });
    connect(transferLogView, &QPlainTextEdit::textChanged, this,
            [this] { runHandler([this] { transferLogChanged(); }); });
    // textChanged is already connected, so each recent line appended here runs transferLogChanged.
    // From the second line on, that rewrites the log file.
    for (const QString& line : transferLog.recentLines()) {
        transferLogView->appendPlainText(line);
    }
    // New log lines go straight into the view; the view is the context, so the connection ends
    // with it.
    connect(&transferLog, &TransferLog::lineAdded, transferLogView, &QPlainTextEdit::appendPlainText);

    // The controls edit the draft; nothing of it is in force before Save.
    connect(logOutCheck, &QCheckBox::toggled, this, [this](bool on) { m_draft.upload.logOutAfterUpload = on; });
    // Setting these controls programmatically, as loadControls does, also fires these handlers,
    // which write the same values back into m_draft. The server boxes have no such handlers;
    // serverFromBoxes reads them.
    connect(fileNameEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_draft.upload.remoteBaseName = text; });
    // Only the .jpg button is watched. Both radio buttons share the group as parent and are
    // auto-exclusive, so checking .bmp unchecks .jpg and sends toggled(false).
    connect(jpegChoice, &QRadioButton::toggled, this, [this](bool on) { m_draft.upload.sendAsJpeg = on; });
    connect(intervalEdit, &QSpinBox::valueChanged, this,
            [this](int seconds) { m_draft.upload.refreshSeconds = seconds; });
    connect(keepCopiesCheck, &QCheckBox::toggled, this, [this](bool on) { m_draft.upload.keepDatedCopies = on; });
    connect(copiesFolderEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_draft.upload.imagesDirectory = text; });
    connect(keepDaysEdit, &QSpinBox::valueChanged, this, [this](int days) { m_draft.upload.keepCopiesDays = days; });
    connect(keepMegabytesEdit, &QSpinBox::valueChanged, this,
            [this](int megabytes) { m_draft.upload.keepCopiesMegabytes = megabytes; });
    connect(copyNamesChoice, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_draft.upload.copyNames = index; });
    connect(publicAddressEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_draft.upload.publicAddress = text.trimmed(); });
    connect(healthAddressEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_draft.upload.healthAddress = text.trimmed(); });

    // The controls stand on a page that scrolls where the screen is lower than the window (a large
    // scale on a small screen); elsewhere the page fills the window and nothing scrolls.
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("Page"));
    // Only direct children are moved: the groups carry their own controls along. The scroll area
    // is created after this loop, so it stays on the dialog.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        control->setParent(m_page);
    }
    // The page's height is set again by openFromMainWindow.
    m_page->setFixedSize(FtpWindowClientSize);
    // The page takes the dialog's palette and fills its own background, so the scrolled area shows
    // the window's colour.
    m_page->setPalette(palette());
    m_page->setAutoFillBackground(true);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("Scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_page);
    // The scroll area covers the whole client area; openFromMainWindow sets it again after
    // resizing the dialog.
    m_scroll->setGeometry(rect());

    // The designed order, then the added controls: the protocol decides what the others mean.
    setKeyboardOrder({cancelButton,      saveButton,        hostEdit,        userEdit,         passwordEdit,
                      directoryEdit,     passiveCheck,      logOutCheck,     fileNameEdit,     jpegChoice,
                      bmpChoice,         intervalEdit,      keepCopiesCheck, copiesFolderEdit, copiesFolderButton,
                      keepDaysEdit,      keepMegabytesEdit, copyNamesChoice, safePublishCheck, protocolChoice,
                      tlsChoice,         fingerprintEdit,   keyFileEdit,     keyFileButton,    keyPassphraseEdit,
                      publicAddressEdit, healthAddressEdit, transferLogView, testButton});
    makeSaveTheDefault(*this, *saveButton);
}

// QThread must not be destroyed while running. A test still under way is first asked to end
// through the connection's abort, then waited for, and only then deleted.
ServerSettingsWindow::~ServerSettingsWindow() {
    if (m_test) {
        m_connection.abort();
        m_test->wait();
        delete m_test;
    }
}

// The left group, 219 wide and 321 tall, holds the log-in fields, the passive and log-out checks
// and the protocol row.
void ServerSettingsWindow::createServerGroup() {
    serverGroup = new QGroupBox(QStringLiteral("Serwer"), this);
    serverGroup->setObjectName(QStringLiteral("GServer"));
    serverGroup->setGeometry(12, 10, 219, FtpGroupHeight);
    hostLabel = designedControl<QLabel>(serverGroup, "lHost", {9, 18, 200, 16}, QStringLiteral("Host:"));
    hostEdit = lineEdit(serverGroup, "EHost", {9, 35, 200, 20}, QStringLiteral("Adres serwera ftp"));
    userLabel = designedControl<QLabel>(serverGroup, "lUser", {9, 54, 200, 16}, QStringLiteral("Użytkownik:"));
    userEdit = lineEdit(serverGroup, "EUzytkownik", {9, 71, 200, 20}, QStringLiteral("Nazwa użytkownika"));
    passwordLabel = designedControl<QLabel>(serverGroup, "lPassword", {9, 90, 200, 16}, QStringLiteral("Hasło:"));
    passwordEdit = lineEdit(serverGroup, "EHaslo", {9, 107, 200, 20}, QStringLiteral("Hasło dostępu"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    directoryLabel = designedControl<QLabel>(serverGroup, "lDirectory", {9, 126, 200, 16}, QStringLiteral("Katalog:"));
    directoryEdit = lineEdit(serverGroup, "EKatalog", {9, 143, 200, 20}, QStringLiteral("Katalog na serwerze"));
    // The defaults here ("/" and passive mode) show only until the first showing, when
    // loadControls replaces them with the stored values.
    directoryEdit->setText(QStringLiteral("/"));
    passiveCheck =
        designedControl<QCheckBox>(serverGroup, "CPasywny", {10, 168, 199, 20}, QStringLiteral("Tryb pasywny"));
    passiveCheck->setChecked(true);
    logOutCheck = designedControl<QCheckBox>(serverGroup, "CRozlacz", {10, 190, 199, 20},
                                             QStringLiteral("Rozłącz po przesłaniu obrazu"));
    protocolLabel = designedControl<QLabel>(serverGroup, "lProtocol", {9, 218, 80, 18}, QStringLiteral("Protokół:"));
    // The protocol row sits in one of the added rows, below the log-out check.
    protocolChoice = designedControl<QComboBox>(serverGroup, "CProtocol", {95, 216, 114, 22});
    // (Each line's data is its protocol's stored code.)
    protocolChoice->addItem(QStringLiteral("FTP"), qint32(TransferProtocol::Ftp));
    protocolChoice->addItem(QStringLiteral("SFTP"), qint32(TransferProtocol::Sftp));
    protocolChoice->addItem(QStringLiteral("Folder lokalny"), qint32(TransferProtocol::Folder));
}

// The right group runs from x 240 for 259 pixels, so its last pixel column is 498; fitLabels
// aligns the address boxes to that edge.
void ServerSettingsWindow::createSettingGroup() {
    uploadGroup = new QGroupBox(QStringLiteral("Ustawienia"), this);
    uploadGroup->setObjectName(QStringLiteral("GSetting"));
    uploadGroup->setGeometry(240, 10, 259, FtpGroupHeight);
    fileNameLabel = designedControl<QLabel>(uploadGroup, "lFileName", {7, 31, 74, 20}, QStringLiteral("Nazwa pliku"));
    fileNameEdit = lineEdit(uploadGroup, "EFileName", {82, 31, 66, 20});
    // The file name starts at the default of a newly built UploadSettings.
    fileNameEdit->setText(UploadSettings().remoteBaseName);
    jpegChoice = designedControl<QRadioButton>(uploadGroup, "ChJPG", {152, 32, 44, 18}, QStringLiteral(".jpg"));
    bmpChoice = designedControl<QRadioButton>(uploadGroup, "ChBMP", {200, 32, 50, 18}, QStringLiteral(".bmp"));
    jpegChoice->setChecked(true);

    intervalLabel =
        designedControl<QLabel>(uploadGroup, "lRefresh", {9, 60, 122, 36}, QStringLiteral("Wysyłaj nowy obraz co "));
    intervalLabel->setWordWrap(true);
    intervalLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    intervalEdit = new QSpinBox(uploadGroup);
    intervalEdit->setObjectName(QStringLiteral("ERefresh"));
    intervalEdit->setGeometry(134, 68, 64, 20);
    // The interval takes 1 to 100000 seconds and starts at 60 until a showing loads the stored
    // value.
    intervalEdit->setRange(1, 100000);
    intervalEdit->setValue(60);
    secondsLabel = designedControl<QLabel>(uploadGroup, "lSecond", {202, 70, 54, 16}, QStringLiteral("sekund"));

    keepCopiesCheck = designedControl<QCheckBox>(uploadGroup, "CSaveImage", {12, 110, 240, 20},
                                                 QStringLiteral("Zapisuj obrazy dodatkowo na dysku:"));
    copiesFolderEdit = lineEdit(uploadGroup, "EDir", {13, 134, 200, 20});
    copiesFolderButton =
        designedControl<QPushButton>(uploadGroup, "FlatButton1", {216, 134, 27, 20}, QStringLiteral("..."));
    copiesLimitsLabel =
        designedControl<QLabel>(uploadGroup, "lKeepCopies", {13, 160, 80, 18}, QStringLiteral("Trzymaj kopie:"));
    // The two limit boxes take their ranges from the settings table entries with these names.
    keepDaysEdit = limitBox(uploadGroup, "EKeepDays", {95, 158, 48, 20}, QStringLiteral("keep copies days"));
    keepDaysLabel = designedControl<QLabel>(uploadGroup, "lKeepDays", {145, 160, 30, 18}, QStringLiteral("dni"));
    keepMegabytesEdit =
        limitBox(uploadGroup, "EKeepMegabytes", {177, 158, 52, 20}, QStringLiteral("keep copies megabytes"));
    keepMegabytesLabel =
        designedControl<QLabel>(uploadGroup, "lKeepMegabytes", {231, 160, 24, 18}, QStringLiteral("MB"));
    copyNamesLabel =
        designedControl<QLabel>(uploadGroup, "lCopyNames", {13, 184, 80, 18}, QStringLiteral("Nazwy kopii:"));
    copyNamesChoice = designedControl<QComboBox>(uploadGroup, "CCopyNames", {95, 182, 155, 22});
    copyNamesChoice->addItems({QStringLiteral("data i godzina"), QStringLiteral("RRRR-MM-DD …")});

    safePublishCheck = designedControl<QCheckBox>(uploadGroup, "CSafePublish", {12, 206, 240, 20},
                                                  QStringLiteral("Publikuj przez plik tymczasowy"));
    tlsLabel = designedControl<QLabel>(uploadGroup, "lTls", {13, 230, 80, 18}, QStringLiteral("Szyfrowanie:"));
    tlsChoice = designedControl<QComboBox>(uploadGroup, "CTls", {95, 228, 155, 22});
    // The chosen index becomes tlsMode, so the entries' order is the stored order: 0, 1 and 2.
    tlsChoice->addItems(
        {QStringLiteral("Brak (zwykłe FTP)"), QStringLiteral("Jawne TLS"), QStringLiteral("Niejawne TLS")});
    fingerprintLabel =
        designedControl<QLabel>(uploadGroup, "lFingerprint", {13, 252, 80, 18}, QStringLiteral("Odcisk:"));
    // The fingerprint box takes any text. Its tooltip repeats the text so that a fingerprint
    // longer than the box can still be read.
    fingerprintEdit = designedControl<QLineEdit>(uploadGroup, "EFingerprint", {95, 250, 155, 20});
    fingerprintEdit->setPlaceholderText(QStringLiteral("SHA-256"));
    connect(fingerprintEdit, &QLineEdit::textChanged, fingerprintEdit,
            [this](const QString& text) { fingerprintEdit->setToolTip(text); });
    keyFileLabel = designedControl<QLabel>(uploadGroup, "lKeyFile", {13, 276, 80, 18}, QStringLiteral("Plik klucza:"));
    keyFileEdit = lineEdit(uploadGroup, "EKeyFile", {95, 274, 126, 20});
    // The tooltip shows the whole key path, which the narrow box may cut.
    connect(keyFileEdit, &QLineEdit::textChanged, keyFileEdit,
            [this](const QString& text) { keyFileEdit->setToolTip(text); });
    keyFileButton = designedControl<QPushButton>(uploadGroup, "bKeyFile", {223, 274, 27, 20}, QStringLiteral("..."));
    keyPassphraseLabel =
        designedControl<QLabel>(uploadGroup, "lKeyPassphrase", {13, 298, 80, 18}, QStringLiteral("Hasło klucza:"));
    // The key passphrase carries the FTP validator and is shown masked, like the server password.
    keyPassphraseEdit = lineEdit(uploadGroup, "EKeyPassphrase", {95, 296, 155, 20});
    keyPassphraseEdit->setEchoMode(QLineEdit::Password);
}

// The two address rows sit on the dialog itself, below both groups, at 337 and 361.
void ServerSettingsWindow::createAddressRows() {
    publicAddressLabel = designedControl<QLabel>(this, "lPublicAddress", {12, AddressesTop + 2, 110, 18},
                                                 QStringLiteral("Adres publiczny:"));
    publicAddressEdit = designedControl<QLineEdit>(this, "EPublicAddress", {124, AddressesTop, 375, 20});
    publicAddressEdit->setPlaceholderText(QStringLiteral("https://"));
    healthAddressLabel = designedControl<QLabel>(this, "lHealthAddress", {12, AddressesTop + RowHeight + 2, 110, 18},
                                                 QStringLiteral("Adres kontrolny:"));
    healthAddressEdit = designedControl<QLineEdit>(this, "EHealthAddress", {124, AddressesTop + RowHeight, 375, 20});
    healthAddressEdit->setPlaceholderText(QStringLiteral("https://"));
}

// The controls are reloaded on every showing, before the dialog shows, so an edit dropped by
// Cancel does not reappear.
void ServerSettingsWindow::showEvent(QShowEvent* event) {
    runHandler([this] { loadControls(); });
    QDialog::showEvent(event);
}

// Replaces the draft with the settings in force, then fills every control from it. The order
// matters for the fingerprints: the held text is cleared and the protocol set with signals
// blocked, so protocolChanged cannot swap stale texts.
void ServerSettingsWindow::loadControls() {
    m_draft = TheMainWindow->station().settings();
    hostEdit->setText(m_draft.server.host);
    userEdit->setText(m_draft.server.login);
    passwordEdit->setText(m_draft.server.password);
    directoryEdit->setText(m_draft.server.directory);
    passiveCheck->setChecked(m_draft.server.passive);
    safePublishCheck->setChecked(m_draft.server.safePublish);
    tlsChoice->setCurrentIndex(m_draft.server.tlsMode);
    m_otherFingerprint.clear();
    {
        const QSignalBlocker quiet(protocolChoice);
        // findData gives -1 for a stored code that matches none of the three entries, and max
        // turns that into index 0, the first entry (FTP).
        protocolChoice->setCurrentIndex(std::max(0, protocolChoice->findData(m_draft.server.protocol)));
    }
    // The box shows the chosen protocol's fingerprint and m_otherFingerprint holds the other one.
    // With SFTP stored, the box shows sshHostKey and the held text is tlsFingerprint.
    fingerprintEdit->setText(isSftpChosen() ? m_draft.server.sshHostKey : m_draft.server.tlsFingerprint);
    m_otherFingerprint = isSftpChosen() ? m_draft.server.tlsFingerprint : m_draft.server.sshHostKey;
    keyFileEdit->setText(m_draft.server.sshKeyFile);
    keyPassphraseEdit->setText(m_draft.server.keyPassphrase);
    // Needed here because the blocked signal kept protocolChanged, which would normally call this,
    // from running.
    showProtocolControls();
    logOutCheck->setChecked(m_draft.upload.logOutAfterUpload);
    fileNameEdit->setText(m_draft.upload.remoteBaseName);
    (m_draft.upload.sendAsJpeg ? jpegChoice : bmpChoice)->setChecked(true);
    intervalEdit->setValue(m_draft.upload.refreshSeconds);
    keepCopiesCheck->setChecked(m_draft.upload.keepDatedCopies);
    copiesFolderEdit->setText(m_draft.upload.imagesDirectory);
    // QSpinBox::setValue clamps to the box's range. The draft follows only through valueChanged,
    // which fires only when the shown value actually changes.
    keepDaysEdit->setValue(m_draft.upload.keepCopiesDays);
    keepMegabytesEdit->setValue(m_draft.upload.keepCopiesMegabytes);
    copyNamesChoice->setCurrentIndex(m_draft.upload.copyNames);
    publicAddressEdit->setText(m_draft.upload.publicAddress);
    healthAddressEdit->setText(m_draft.upload.healthAddress);
    // The tooltips come from uiText on each showing, so they follow the language in use when the
    // window opens.
    for (QSpinBox* limit : {keepDaysEdit, keepMegabytesEdit}) {
        limit->setToolTip(uiText(QStringLiteral("NoLimit")));
    }
    publicAddressEdit->setToolTip(uiText(QStringLiteral("PublicAddressHint")));
    healthAddressEdit->setToolTip(uiText(QStringLiteral("HealthAddressHint")));
    copyNamesChoice->setToolTip(uiText(QStringLiteral("CopyNamesHint")));
    showPasswordHome();
    // Runs last, on each showing, so the layout follows the texts the labels have at that moment.
    fitLabels();
}

// Lays out the added rows from the labels' size hints, within fixed right edges. For example, with
// every label fitting in 80 pixels, the boxes start at 13 + 80 + 6 = 99 and are 250 - 99 = 151
// wide. The key file box ends 2 pixels before its button at 223, so it is 122 wide.
void ServerSettingsWindow::fitLabels() {
    // The labels take the room their texts need in the language in use; the boxes beside them keep
    // to the group's right edge.
    constexpr int BoxesRight = 250;
    constexpr int LabelGap = 6; // between a label's text and its box, at any scale
    const int labelWidth = std::max({80, copyNamesLabel->sizeHint().width(), tlsLabel->sizeHint().width(),
                                     fingerprintLabel->sizeHint().width(), keyFileLabel->sizeHint().width(),
                                     keyPassphraseLabel->sizeHint().width()});
    for (QLabel* label : {copyNamesLabel, tlsLabel, fingerprintLabel, keyFileLabel, keyPassphraseLabel}) {
        label->resize(labelWidth, label->height());
    }
    const int boxLeft = tlsLabel->x() + labelWidth + LabelGap;
    for (QWidget* box : {static_cast<QWidget*>(copyNamesChoice), static_cast<QWidget*>(tlsChoice),
                         static_cast<QWidget*>(fingerprintEdit), static_cast<QWidget*>(keyPassphraseEdit)}) {
        box->setGeometry(boxLeft, box->y(), BoxesRight - boxLeft, box->height());
    }
    keyFileEdit->setGeometry(boxLeft, keyFileEdit->y(), keyFileButton->x() - 2 - boxLeft, keyFileEdit->height());
    // The interval's label wraps before its last word, never leaving that word alone on a line
    // ("co" in Polish).
    QString interval = intervalLabel->text().trimmed();
    // A text with no blank (-1) is left as it is; trimming first means a blank cannot sit at index
    // 0 or at the end.
    if (const qsizetype lastBlank = interval.lastIndexOf(QLatin1Char(' ')); lastBlank > 0) {
        interval[lastBlank] = QChar::Nbsp;
    }
    intervalLabel->setText(interval);
    // The test button fits its text with room to its edges; the password note moves along.
    testButton->resize(std::max(111, testButton->sizeHint().width() + 8), testButton->height());
    // With the designed button, right() is 12 + 111 - 1 = 122. The note then starts at 130 and
    // runs to 6 pixels before Cancel at 344: 208 wide, as designed.
    const int noteLeft = std::max(130, testButton->geometry().right() + 8);
    passwordHomeLabel->setGeometry(noteLeft, passwordHomeLabel->y(), cancelButton->x() - 6 - noteLeft,
                                   passwordHomeLabel->height());
    // The copies' limits: the label's room, then the two boxes with their units, the boxes sharing
    // what the texts leave of the row.
    int left = copiesLimitsLabel->x() + std::max(60, copiesLimitsLabel->sizeHint().width()) + 2;
    copiesLimitsLabel->resize(left - 2 - copiesLimitsLabel->x(), copiesLimitsLabel->height());
    const std::pair<QSpinBox*, QLabel*> limits[] = {{keepDaysEdit, keepDaysLabel},
                                                    {keepMegabytesEdit, keepMegabytesLabel}};
    // The extra 8 pixels are the 2-pixel gap between each box and its unit and the 4-pixel gap
    // between the two pairs.
    const int unitsWidth = keepDaysLabel->sizeHint().width() + keepMegabytesLabel->sizeHint().width() + 2 + 4 + 2;
    // Each box gets half of what is left, from 30 to 56 pixels. For example, with units 20 wide
    // each, (250 - 75 - 48) / 2 = 63 is clamped to 56.
    const int boxWidth = std::clamp((BoxesRight - left - unitsWidth) / 2, 30, 56);
    for (const auto& [box, unit] : limits) {
        box->setGeometry(left, box->y(), boxWidth, box->height());
        unit->setGeometry(left + boxWidth + 2, unit->y(), unit->sizeHint().width(), unit->height());
        // The next pair starts 4 pixels after this pair's unit.
        left = unit->x() + unit->width() + 4;
    }
    // The addresses' labels take the room of the wider one.
    const int addressLabelWidth =
        std::max({90, publicAddressLabel->sizeHint().width(), healthAddressLabel->sizeHint().width()});
    // With the minimum label width of 90, each box starts at 12 + 90 + 4 = 106 and is 498 - 106 +
    // 1 = 393 wide, ending on the right group's edge.
    for (auto [label, box] :
         {std::pair{publicAddressLabel, publicAddressEdit}, std::pair{healthAddressLabel, healthAddressEdit}}) {
        label->resize(addressLabelWidth, label->height());
        const int boxLeft = label->x() + addressLabelWidth + 4;
        box->setGeometry(boxLeft, box->y(), uploadGroup->geometry().right() - boxLeft + 1, box->height());
    }
    // The protocol's label and box share the server group's width in the same way.
    const int protocolLabelWidth = std::max(60, protocolLabel->sizeHint().width());
    protocolLabel->resize(protocolLabelWidth, protocolLabel->height());
    const int protocolLeft = protocolLabel->x() + protocolLabelWidth + 2;
    // 209 is where the server group's edits end (9 + 200). With a 60-pixel label, the box runs
    // from 71 and is 138 wide.
    protocolChoice->setGeometry(protocolLeft, protocolChoice->y(), 209 - protocolLeft, protocolChoice->height());
}

// Casts the selected entry's stored code back to the enum; with no entry selected, the invalid
// QVariant gives 0.
TransferProtocol ServerSettingsWindow::chosenProtocol() const {
    return TransferProtocol(protocolChoice->currentData().toInt());
}

bool ServerSettingsWindow::isSftpChosen() const {
    return chosenProtocol() == TransferProtocol::Sftp;
}

// Enables and shows controls from the chosen protocol alone, without changing their values. Log-in
// fields, the fingerprint, safe publishing and log-out are disabled for a local folder. Passive
// mode and TLS are disabled for SFTP and for a folder. The key rows are shown only for SFTP, and
// the directory stays editable for all three.
void ServerSettingsWindow::showProtocolControls() {
    const bool sftp = isSftpChosen();
    // A folder of this machine has no server to log in to, and is always written whole.
    const bool folder = chosenProtocol() == TransferProtocol::Folder;
    for (QWidget* control :
         std::initializer_list<QWidget*>{hostLabel, hostEdit, userLabel, userEdit, passwordLabel, passwordEdit,
                                         fingerprintLabel, fingerprintEdit, safePublishCheck, logOutCheck}) {
        control->setEnabled(!folder);
    }
    passiveCheck->setEnabled(!sftp && !folder);
    tlsChoice->setEnabled(!sftp && !folder);
    tlsLabel->setEnabled(!sftp && !folder);
    for (QWidget* control : std::initializer_list<QWidget*>{keyFileLabel, keyFileEdit, keyFileButton,
                                                            keyPassphraseLabel, keyPassphraseEdit}) {
        control->setVisible(sftp);
    }
    fingerprintEdit->setPlaceholderText(sftp ? QStringLiteral("SHA256:...") : QStringLiteral("SHA-256"));
}

// Every change of the chosen entry swaps the box's text with the held one. For example, going from
// FTP with certificate A shown and host key B held to SFTP shows B and holds A.
void ServerSettingsWindow::protocolChanged() {
    // The box shows the trusted certificate for FTP, the trusted host key for SFTP; each keeps its edit.
    const QString shown = fingerprintEdit->text();
    fingerprintEdit->setText(m_otherFingerprint);
    m_otherFingerprint = shown;
    showProtocolControls();
}

// A test-set m_keyFilePicker replaces the dialog when present. Otherwise Qt's dialog opens in
// ~/.ssh, lists hidden files and accepts only an existing file. An empty result leaves the box
// unchanged.
void ServerSettingsWindow::chooseKeyFile() {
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
        keyFileEdit->setText(file);
    }
}

// Takes the secrets, and whether each is known, from the settings in force into the draft. The
// boxes follow only while the window is shown and the user has not typed in them: isModified is
// set by typing and cleared by setText, so a typed value is kept.
void ServerSettingsWindow::passwordLoaded() {
    const ServerSettings& inForce = TheMainWindow->station().settings().server;
    m_draft.server.password = inForce.password;
    m_draft.server.passwordKnown = inForce.passwordKnown;
    m_draft.server.keyPassphrase = inForce.keyPassphrase;
    m_draft.server.keyPassphraseKnown = inForce.keyPassphraseKnown;
    if (isVisible() && !passwordEdit->isModified()) {
        passwordEdit->setText(inForce.password);
        showPasswordHome();
    }
    if (isVisible() && !keyPassphraseEdit->isModified()) {
        keyPassphraseEdit->setText(inForce.keyPassphrase);
    }
}

// An unknown password always shows the "PasswordUnknown" note. A known one shows the
// "PasswordInFile" note only when the program key holds the password value, with the last keyring
// failure text as its tooltip. The key is opened here with false and by save with true.
void ServerSettingsWindow::showPasswordHome() {
    if (!TheMainWindow->station().settings().server.passwordKnown) {
        passwordHomeLabel->setText(uiText(QStringLiteral("PasswordUnknown")));
        passwordHomeLabel->setToolTip(QString());
        passwordHomeLabel->show();
        return;
    }
    // A Save that reached the keyring removed the password from the settings file.
    SettingsStore store;
    const bool inSettingsFile = store.openKey(SettingsStore::ProgramKey, false) && store.valueExists(PasswordValueName);
    passwordHomeLabel->setText(uiText(QStringLiteral("PasswordInFile")));
    passwordHomeLabel->setToolTip(m_keyringFailure);
    passwordHomeLabel->setVisible(inSettingsFile);
}

// A window already shown is only brought to the front. Otherwise the page takes the height the
// caller gives, and the window is cut to the screen's free height with a scroll bar added beside
// the page.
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
        // Before the first showing, the frame may be no taller than the client area; 32 pixels
        // then stand in for the title bar.
        const int titleBar = frameGeometry().height() > height() ? frameGeometry().height() - height() : 32;
        // For example, a 562-pixel page on a screen with 540 free pixels and a 32-pixel title bar
        // is shown 508 tall.
        shownHeight = std::min(clientHeight, shownOn->availableGeometry().height() - titleBar);
    }
    // The scroll bar widens the window instead of narrowing the 512-pixel page, so no horizontal
    // scrolling is needed.
    const int scrollBar = shownHeight < clientHeight ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    setFixedSize(FtpWindowClientSize.width() + scrollBar, shownHeight);
    m_scroll->setGeometry(rect());
    if (shownHeight < clientHeight) {
        // Only a cut window is centred, so that its scrolled height fits on the screen.
        centreOnScreen(*this);
    }
    show();
    raise();
    activateWindow();
}

// Starts from the draft's server record, so fields without a box keep their draft values, then
// overlays the boxes.
ServerSettings ServerSettingsWindow::serverFromBoxes() const {
    ServerSettings server = m_draft.server;
    server.host = hostEdit->text();
    server.login = userEdit->text();
    // An unknown password (the keyring did not answer) stays unknown until the user types one.
    if (server.passwordKnown || passwordEdit->isModified()) {
        server.password = passwordEdit->text();
        server.passwordKnown = true;
    }
    if (server.keyPassphraseKnown || keyPassphraseEdit->isModified()) {
        server.keyPassphrase = keyPassphraseEdit->text();
        server.keyPassphraseKnown = true;
    }
    server.directory = directoryEdit->text();
    server.passive = passiveCheck->isChecked();
    server.safePublish = safePublishCheck->isChecked();
    server.tlsMode = tlsChoice->currentIndex();
    server.protocol = qint32(chosenProtocol());
    const bool sftp = isSftpChosen();
    // The box belongs to the chosen protocol and the held text to the other one; both are trimmed.
    server.tlsFingerprint = (sftp ? m_otherFingerprint : fingerprintEdit->text()).trimmed();
    server.sshHostKey = (sftp ? fingerprintEdit->text() : m_otherFingerprint).trimmed();
    server.sshKeyFile = keyFileEdit->text();
    return server;
}

// Ignores clicks while a Save is under way; the buttons are off then too. The Save is finished
// later by finishSave, from the keyring's callback.
void ServerSettingsWindow::save() {
    if (m_isSaving) {
        return;
    }
    // An SFTP folder is used as given (a relative one is below the log-in folder), as is a folder of
    // this machine.
    if (chosenProtocol() == TransferProtocol::Ftp) {
        // The normalised directory is written back into the box, so serverFromBoxes reads it and
        // the user sees it.
        directoryEdit->setText(normalisedRemoteDirectory(directoryEdit->text()));
    }
    const ServerSettings edited = serverFromBoxes();
    // Only known secrets are saved: an unknown one (the keyring did not answer) stays where it is.
    std::vector<SecretText> secrets;
    // Each entry names, by member pointers, a secret's text and its known flag in ServerSettings.
    for (const StoredSecret* secret : StoredSecrets) {
        if (edited.*secret->known) {
            secrets.push_back({secret, edited.*secret->text});
        }
    }
    // The keyring may take a while (it may ask the user to unlock it): the window stays live, with its
    // buttons off, and the Save ends when the keyring has answered.
    SettingsStore store;
    // Opened with true, unlike showPasswordHome's read with false; the store goes to the keyring
    // call together with the secrets.
    store.openKey(SettingsStore::ProgramKey, true);
    setSaving(true);
    // edited is captured by value, so changes to the boxes while the keyring works do not reach
    // this Save.
    secretsToKeyringThen(store, std::move(secrets), this, [this, edited](const std::vector<PasswordToKeyring>& stored) {
        // Saving is turned off before finishSave, so the buttons come back even if finishSave
        // stops with an error.
        setSaving(false);
        runHandler([&] { finishSave(edited, stored); });
    });
}

// The new settings are the ones in force, with this window's server and upload records put in. The
// secrets' settings-file changes are committed together with them.
void ServerSettingsWindow::finishSave(const ServerSettings& edited, const std::vector<PasswordToKeyring>& secrets) {
    // The draft with the boxes' server record is written first; only a written draft comes into force.
    Settings next = TheMainWindow->station().settings();
    next.server = edited;
    next.upload = m_draft.upload;
    std::vector<ValueChange> secretChanges;
    secretChanges.reserve(secrets.size());
    for (const PasswordToKeyring& secret : secrets) {
        secretChanges.push_back(secret.fileChange);
    }
    TheMainWindow->station().commit(next, FtpWindowSaveOrder, secretChanges);
    // Keeps the first non-empty keyring failure text and ignores later ones; if none failed, the
    // text stays empty and the note's tooltip clears.
    m_keyringFailure.clear();
    for (const PasswordToKeyring& secret : secrets) {
        if (m_keyringFailure.isEmpty()) {
            m_keyringFailure = secret.saved.keyringFailure;
        }
    }
    // The window is hidden only after the commit; a commit that throws leaves it open with the
    // edits.
    hide();
}

// The test button also stays off while a test runs, whatever the saving state.
void ServerSettingsWindow::setSaving(bool saving) {
    m_isSaving = saving;
    saveButton->setEnabled(!saving);
    cancelButton->setEnabled(!saving);
    testButton->setEnabled(!saving && !m_test);
}

void ServerSettingsWindow::cancel() {
    reject();
}

// Escape and the Cancel button both arrive here, and neither can close the window in the middle of
// a Save.
void ServerSettingsWindow::reject() {
    if (m_isSaving) {
        return; // the Save under way ends first
    }
    QDialog::reject(); // the draft is dropped: the next showing starts from the settings in force
}

// Only one test runs at a time. The boxes' server record is copied into the draft, and the thread
// gets its own copy of it, so later edits do not change the test under way.
void ServerSettingsWindow::testConnection() {
    if (m_test) {
        return;
    }
    m_draft.server = serverFromBoxes();
    testButton->setEnabled(false);
    // The client may be busy with an upload or wait for a dead server for minutes: the test waits
    // for it on a thread of its own, and its log lines come back here in order.
    UploadTransport* connection = &m_connection;
    // Shared between the thread, which fills it, and the finished handler, which reads it, so it
    // lives as long as whichever of them ends last.
    auto refused = std::make_shared<std::optional<RefusedIdentity>>();
    // A test always tests the settings in the boxes: an open connection (an upload under way holds
    // it until it ends) is closed first, and the test's own is closed after it.
    m_test = QThread::create([connection, refused, server = m_draft.server] {
        if (connection->isSessionOpen()) {
            connection->disconnectFromServer();
        }
        connection->connectToServer(server, true);
        *refused = connection->takeRefusedIdentity();
        if (connection->isSessionOpen()) {
            connection->disconnectFromServer();
        }
    });
    // Decided when the test starts, so that changing the protocol during the test does not change
    // which fingerprint the answer belongs to.
    const bool isHostKey = m_draft.server.protocol == qint32(TransferProtocol::Sftp);
    // finished is emitted on the test thread, and the handler runs on this window's thread because
    // the window is its context.
    connect(m_test, &QThread::finished, this, [this, refused, isHostKey] {
        m_test->deleteLater();
        m_test = nullptr;
        testButton->setEnabled(!m_isSaving);
        if (*refused) {
            // m_test is already null here, so a trusted answer can start a new test at once.
            runHandler([&] { offerToTrust((*refused)->fingerprint, (*refused)->problem, isHostKey); });
        }
        emit testFinished();
    });
    m_test->start();
}

// Builds the question (a host key shows only its fingerprint, a certificate its problem and
// SHA-256 fingerprint) and asks through m_trustQuestion when it is set, or a Yes/No box otherwise.
// On No nothing changes.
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
        fingerprintEdit->setText(fingerprint);
    } else {
        m_otherFingerprint = fingerprint;
    }
    (isHostKey ? m_draft.server.sshHostKey : m_draft.server.tlsFingerprint) = fingerprint;
    // The new test reads the fingerprint just put in the box or held text. A further refusal asks
    // again, so each Yes leads to exactly one more test.
    testConnection();
}

// A test-set m_folderPicker replaces selectFolder when present; an empty result leaves the box
// unchanged.
void ServerSettingsWindow::chooseCopiesFolder() {
    const QString title = QStringLiteral("Select a folder");
    const QString folder = m_folderPicker ? m_folderPicker(title) : selectFolder(title, this);
    if (!folder.isEmpty()) {
        copiesFolderEdit->setText(folder);
    }
}

// Runs on every change of the view, including its own clear(). With 51 lines, the file gets all
// 51, then the view is emptied, and that clear writes nothing. The file then keeps the 51 lines
// until two new lines arrive, when it is rewritten with just those.
void ServerSettingsWindow::transferLogChanged() {
    const int lines = lineCount(*transferLogView);
    if (lines > 1) {
        writeLogFile();
    }
    if (lines > MaximumLogLines) {
        transferLogView->clear();
    }
}

// Writes the whole view, ended with a line break, in one atomic replacement of the log file.
void ServerSettingsWindow::writeLogFile() {
    QByteArray contents = transferLogView->toPlainText().toUtf8();
    contents.append('\n');
    try {
        writeFileAtomically(TransferLogPath, contents, FilePermissions::Ordinary, FileDurability::Replace);
    } catch (const std::runtime_error&) {
        // One box at a time: lines that arrive while it is open try again with the next change.
        if (m_reportingLogFailure) {
            return;
        }
        m_reportingLogFailure = true;
        // The flag is cleared only after the box returns, so failures during it are not shown.
        showErrorBox(QStringLiteral("Cannot create file %1").arg(TransferLogPath));
        m_reportingLogFailure = false;
    }
}

} // namespace skyloupe
