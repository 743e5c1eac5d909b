#pragma once

#include "core/password_vault.h"
#include "core/program_state.h"
#include "cycle/transfer_log.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QThread;

namespace skyloupe {

class UploadTransport;

// ServerSettingsWindow, the FTP settings and transfer log window; created once at start, shown and hidden
// afterwards. Every showing edits a draft: a copy of the settings in force, refilled on every show.
// Save writes the draft and puts it in force; Cancel and closing drop it, so no unsaved edit ever
// reaches an upload.
class ServerSettingsWindow final : public QDialog {
    Q_OBJECT
public:
    // `connection` is the program's FTP connection, used by the connection test.
    // The log view shows `transferLog`'s lines and keeps the log file.
    ServerSettingsWindow(UploadTransport& connection, TransferLog& transferLog, QWidget* parent = nullptr);
    // Waits for a connection test still under way (aborting the connection so that it ends soon).
    ~ServerSettingsWindow() override;

    QLabel* backgroundPicture;
    QGroupBox* serverGroup;
    QLabel* hostLabel;
    QLineEdit* hostEdit;
    QLabel* userLabel;
    QLineEdit* userEdit;
    QLabel* passwordLabel;
    QLineEdit* passwordEdit;
    QLabel* directoryLabel;
    QLineEdit* directoryEdit;
    QCheckBox* passiveCheck;
    QCheckBox* logOutCheck;
    QGroupBox* uploadGroup;
    QLabel* fileNameLabel;
    QLineEdit* fileNameEdit;
    QRadioButton* jpegChoice;
    QRadioButton* bmpChoice;
    QLabel* intervalLabel;
    QSpinBox* intervalEdit;
    QLabel* secondsLabel;
    QCheckBox* keepCopiesCheck;
    QLineEdit* copiesFolderEdit;
    QPushButton* copiesFolderButton;
    // Added to the designed window: safe publishing, FTPS and a trusted certificate's fingerprint.
    QCheckBox* safePublishCheck;
    QLabel* tlsLabel;
    QComboBox* tlsChoice; // item index = FtpTls code
    QLabel* fingerprintLabel;
    QLineEdit* fingerprintEdit; // the trusted certificate's (FTP) or host key's (SFTP) fingerprint
    // Added for SFTP: the protocol, and the SSH key with its passphrase (shown for SFTP only).
    QLabel* protocolLabel;
    QComboBox* protocolChoice; // item index = TransferProtocol code
    QLabel* keyFileLabel;
    QLineEdit* keyFileEdit;
    QPushButton* keyFileButton;
    QLabel* keyPassphraseLabel;
    QLineEdit* keyPassphraseEdit;
    QPushButton* testButton;
    // Added below the key rows: the limits of the dated copies; below both groups: the picture's
    // public address and the heartbeat's address.
    QLabel* copiesLimitsLabel;
    QSpinBox* keepDaysEdit;
    QLabel* keepDaysLabel;
    QSpinBox* keepMegabytesEdit;
    QLabel* keepMegabytesLabel;
    QLabel* copyNamesLabel;
    QComboBox* copyNamesChoice; // item index = CopyNames code
    QLabel* publicAddressLabel;
    QLineEdit* publicAddressEdit;
    QLabel* healthAddressLabel;
    QLineEdit* healthAddressEdit;
    QLabel* passwordHomeLabel; // one line, shown when the password could not go to the keyring
    QPushButton* cancelButton;
    QPushButton* saveButton;
    QPlainTextEdit* transferLogView;

    // Shows the window as the main window's FTP button does: fixed border, the given client height,
    // not modal. An open window is only brought to the front, keeping its unsaved edits.
    void openFromMainWindow(int clientHeight);

    void loadControls();
    void save();
    void cancel();
    // Tests the connection on a thread of its own; the button is disabled until the test ends.
    void testConnection();
    void chooseCopiesFolder();
    void chooseKeyFile();
    // The protocol chosen: the FTP-only controls off for SFTP, the key's shown, the fingerprint box
    // swapped.
    void protocolChanged();
    void transferLogChanged();

    // Whether a connection test is under way.
    bool isTestRunning() const { return m_test != nullptr; }
    // Start-up has read the password and the key's passphrase from the keyring (or found them
    // unknown): an open window takes them into their boxes where the user typed nothing, and Cancel
    // puts them back as they now are.
    void passwordLoaded();
    // Whether a Save waits for the keyring: its buttons are off until it has ended.
    bool isSaving() const { return m_isSaving; }
    // Replaces the folder picker (tests give the answer instead of a person).
    void setFolderPicker(std::function<QString(const QString& title)> picker) { m_folderPicker = std::move(picker); }
    void setKeyFilePicker(std::function<QString(const QString& title)> picker) { m_keyFilePicker = std::move(picker); }
    // Replaces the question whether to trust a refused certificate or host key (tests answer instead of
    // a person).
    void setTrustQuestion(std::function<bool(const QString& question)> ask) { m_trustQuestion = std::move(ask); }

    // Cancel, Escape and the close button: the draft is dropped.
    void reject() override;

signals:
    // A connection test has ended and the button is enabled again.
    void testFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_page = nullptr; // every control, on the page that scrolls
    QScrollArea* m_scroll = nullptr;
    void createServerGroup();
    void createSettingGroup();
    void createAddressRows();
    // The server record as the boxes give it.
    ServerSettings serverFromBoxes() const;
    // The rest of a Save once the keyring answered for each known secret (`secrets`): the settings
    // file written in one go, the settings in force replaced, the window hidden.
    void finishSave(const ServerSettings& edited, const std::vector<PasswordToKeyring>& secrets);
    // The protocol of the line chosen in the protocol list.
    TransferProtocol chosenProtocol() const;
    bool isSftpChosen() const;
    void showProtocolControls();
    void setSaving(bool saving);
    // The one line that says the password is kept in the settings file, shown only then.
    void showPasswordHome();
    void fitLabels();
    void writeLogFile();
    // After a test that refused the server's certificate or unknown host key: shows its fingerprint
    // and, when the user trusts it, puts it into its box and the draft and tests again.
    void offerToTrust(const QString& fingerprint, const QString& problem, bool isHostKey);

    UploadTransport& m_connection;
    QThread* m_test = nullptr;
    bool m_isSaving = false;
    bool m_reportingLogFailure = false;
    QString m_keyringFailure; // why the last Save could not use the keyring
    Settings m_draft;         // what the window shows and edits; Save puts it in force
    std::function<QString(const QString& title)> m_folderPicker;
    std::function<QString(const QString& title)> m_keyFilePicker;
    QString m_otherFingerprint; // the fingerprint of the protocol not chosen, as edited
    std::function<bool(const QString& question)> m_trustQuestion;
};

// The directory as Save stores it: never empty, starting and ending with "/".
QString normalisedRemoteDirectory(const QString& directory);

// The folder browser: only folders, with the given title, its top-left corner at the middle of the
// screen. Empty text when the user cancels.
QString selectFolder(const QString& title, QWidget* owner);

} // namespace skyloupe
