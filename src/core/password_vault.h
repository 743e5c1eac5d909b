#pragma once

// The FTP password and the SSH key's passphrase live in the desktop's keyring (Secret Service or
// KWallet, through QtKeychain), under entries of their own for each settings file. The settings file
// holds a plain value ("password", "ssh key passphrase") only where no keyring answered at a Save, or
// in a file written before the keyring was used; the next Save that reaches the keyring moves it
// there and removes it from the file.
//
// The keyring answers on a thread of its own. The functions ending in "Then" return at once and
// hand the answer to a callback on the application's thread, for the windows; the others wait on the
// calling thread, which runs no events meanwhile, for the command line. Either waits at most
// KeyringAnswerWait, and only once a run: once the keyring has let a question go unanswered (a
// locked keyring waiting for someone to unlock it), later ones fail at once. Without a session bus
// they fail at once. All are safe from any thread while the QCoreApplication exists.

#include "core/program_state.h"
#include "core/result.h"
#include "core/settings_store.h"

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class QObject;

namespace skyloupe {

inline const QString PasswordValueName = QStringLiteral("password");
inline const QString KeyPassphraseValueName = QStringLiteral("ssh key passphrase");

// A secret of the server record kept as described above: the FTP password, and the passphrase of
// the SSH key file.
struct StoredSecret {
    QString valueName;                       // its plain value in the settings file
    QString keyringEntry;                    // its keyring entry's name, before the settings file's path
    QString ServerSettings::*text;           // its holder in the server record
    bool ServerSettings::*known;             // false while the keyring that holds it has not answered
    bool (*isNeeded)(const ServerSettings&); // whether a log-in to the server needs it
    QString description;                     // what it is, in messages
    QString whileUnknown;                    // what cannot be done while it is unknown
};
inline const StoredSecret FtpPasswordSecret{PasswordValueName,
                                            QStringLiteral("ftp-password"),
                                            &ServerSettings::password,
                                            &ServerSettings::passwordKnown,
                                            passwordIsNeeded,
                                            QStringLiteral("FTP password"),
                                            QStringLiteral("Uploads cannot log in")};
// (A key without a passphrase logs in all the same.)
inline const StoredSecret KeyPassphraseSecret{KeyPassphraseValueName,
                                              QStringLiteral("ssh-key-passphrase"),
                                              &ServerSettings::keyPassphrase,
                                              &ServerSettings::keyPassphraseKnown,
                                              keyPassphraseIsNeeded,
                                              QStringLiteral("SSH key passphrase"),
                                              QStringLiteral("A key file with a passphrase cannot log in")};
inline const std::array<const StoredSecret*, 2> StoredSecrets{&FtpPasswordSecret, &KeyPassphraseSecret};
// The secret stored under `valueName`, or null.
const StoredSecret* storedSecretNamed(const QString& valueName);

constexpr std::chrono::seconds KeyringAnswerWait{10};

enum class PasswordHome { Keyring, SettingsFile };

struct PasswordSaved {
    PasswordHome home;
    QString keyringFailure; // one line saying why the keyring was not used; empty when it was
};

// What the keyring holds for a secret of the settings file of `store`: its entry, when it has one;
// or a Failure, one line saying why the keyring did not answer.
using KeyringRead = Result<std::optional<QString>>;
KeyringRead readKeyringSecret(const SettingsStore& store, const StoredSecret& secret);

// Loads every table value into `settings` (loadStoredSettings), then each secret into its server record: the settings
// file's own plain value while it has one, since a Save that reached the keyring removed it and one
// that did not wrote it there last; otherwise the keyring's entry; otherwise empty. Where the keyring
// fails, the secret is unknown (its `known` flag false, its text empty) and, once it is needed, the
// failure is one of those returned, besides loadStoredSettings's.
QStringList loadStoredSettingsAndSecrets(const SettingsStore& store, Settings& settings);
// The secrets part of that, after loadStoredSettings, into `server`, which outlives `context`: `then`
// gets the failures on the application's thread once every secret is in `server` (at once when the
// settings file holds them). Until then each secret asked of the keyring is unknown, so nothing logs in
// with, or saves, an empty one.
void loadStoredSecretsThen(const SettingsStore& store, ServerSettings& server, QObject* context,
                           std::function<void(QStringList)> then);

// Where the keyring put a secret, and the settings file's change that goes with it: the plain value
// there removed, or, when the keyring did not take it, the secret itself.
struct PasswordToKeyring {
    PasswordSaved saved;
    ValueChange fileChange;
};
PasswordToKeyring secretToKeyring(const SettingsStore& store, const StoredSecret& secret, const QString& text);
// A secret's new text, for secretsToKeyringThen.
struct SecretText {
    const StoredSecret* secret;
    QString text;
};
// Puts each secret into the keyring, one after another, and gives their outcomes in the same order
// on the application's thread; `context` lives there (no answer once it is gone).
void secretsToKeyringThen(const SettingsStore& store, std::vector<SecretText> secrets, QObject* context,
                          std::function<void(const std::vector<PasswordToKeyring>&)> then);
// The settings file's changes for `names` of `settings` (storedValueChange), where a secret's name
// takes its change from `secretChanges` (left out when there is none there).
std::vector<ValueChange> storedChangesWithSecrets(std::span<const QString> names, const Settings& settings,
                                                  std::span<const ValueChange> secretChanges);

// Puts a secret into the keyring and removes its plain value from the settings file. Where the
// keyring fails or does not answer in time, writes the plain value as before and says why. Throws
// StoreError when the settings file cannot be written.
PasswordSaved saveSecret(SettingsStore& store, const StoredSecret& secret, const QString& text);

// A secret of its own outside the server record, such as a network camera's password, kept the same
// way: in the keyring under `keyringEntry` (one entry for each settings file), or, where no keyring
// answers, as the plain value `valueName` under the key that `store` has open. These wait for the
// keyring as the command line does. saveEntrySecret throws StoreError when the file cannot be written.
PasswordSaved saveEntrySecret(SettingsStore& store, const QString& keyringEntry, const QString& valueName,
                              const QString& text);
// The plain value while there is one, else the keyring's entry, else empty; a Failure when the
// keyring does not answer.
Result<QString> readEntrySecret(const SettingsStore& store, const QString& keyringEntry, const QString& valueName);
// Removes both the plain value and the keyring's entry; a Failure when the keyring refused to remove
// its entry.
Result<> forgetEntrySecret(SettingsStore& store, const QString& keyringEntry, const QString& valueName);

} // namespace skyloupe
