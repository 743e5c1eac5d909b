#pragma once

// The FTP password lives in the desktop's keyring (Secret Service or KWallet, through QtKeychain),
// under an entry of its own for each settings file. The settings file holds a plain "password"
// value only where no keyring answered at a Save, or in a file written before the keyring was used;
// the next Save that reaches the keyring moves it there and removes it from the file.
//
// Every call here blocks until the keyring answers, for at most KeyringAnswerWait, and only once a
// run: once the keyring has let a call go unanswered (a locked keyring waiting for someone to unlock
// it), later calls fail at once. A call from the user-interface thread keeps the windows painting
// meanwhile (user input waits). Calls are safe from any thread while the QCoreApplication exists.
// Without a session bus they fail at once.

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <span>

namespace skyloupe {

class SettingsStore;

inline const QString PasswordValueName = QStringLiteral("password");

constexpr std::chrono::seconds KeyringAnswerWait{10};

enum class PasswordHome { Keyring, SettingsFile };

struct PasswordSaved {
    PasswordHome home;
    QString keyringFailure; // one line saying why the keyring was not used; empty when it was
};

// What the keyring holds for the settings file of `store`.
struct KeyringRead {
    std::optional<QString> password; // the keyring's entry, when it has one
    QString failure;                 // one line saying why the keyring did not answer; empty when it did
};
KeyringRead readKeyringPassword(const SettingsStore& store);

// Loads every table value (loadStoredSettings), then FtpSettings.Password: the settings file's own
// "password" value while it has one, since a Save that reached the keyring removed it and one that
// did not wrote it there last; otherwise the keyring's entry; otherwise empty. Where the keyring
// fails, the password is unknown (FtpSettings.PasswordKnown false, the password empty) and, once a
// server is set up, the failure is one of those returned, besides loadStoredSettings's.
QStringList loadStoredSettingsAndPassword(const SettingsStore& store);

// Puts `password` into the keyring and removes a plain "password" value from the settings file. Where
// the keyring fails or does not answer in time, writes the "password" value as before and says why.
// Throws StoreError when the settings file cannot be written.
PasswordSaved savePassword(SettingsStore& store, const QString& password);

// saveStoredSettings with "password" saved through savePassword (from FtpSettings.Password) at its
// place in `names`, unless the password is unknown. Returns where the password went, or nothing when
// it was not saved.
std::optional<PasswordSaved> saveStoredSettingsAndPassword(SettingsStore& store, std::span<const QString> names);

} // namespace skyloupe
