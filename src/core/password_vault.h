#pragma once

// The FTP password lives in the desktop's keyring (Secret Service or KWallet, through QtKeychain),
// under an entry of its own for each settings file. The settings file holds a plain "password"
// value only where no keyring answered at a Save, or in a file written before the keyring was used;
// the next Save that reaches the keyring moves it there and removes it from the file.
//
// The keyring answers on a thread of its own. The functions ending in "Then" return at once and
// hand the answer to a callback on the application's thread, for the windows; the others wait on the
// calling thread, which runs no events meanwhile, for the command line. Either waits at most
// KeyringAnswerWait, and only once a run: once the keyring has let a question go unanswered (a
// locked keyring waiting for someone to unlock it), later ones fail at once. Without a session bus
// they fail at once. All are safe from any thread while the QCoreApplication exists.

#include "core/result.h"
#include "core/settings_store.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class QObject;

namespace skyloupe {

inline const QString PasswordValueName = QStringLiteral("password");

constexpr std::chrono::seconds KeyringAnswerWait{10};

enum class PasswordHome { Keyring, SettingsFile };

struct PasswordSaved {
    PasswordHome home;
    QString keyringFailure; // one line saying why the keyring was not used; empty when it was
};

// What the keyring holds for the settings file of `store`: its entry, when it has one; or a Failure,
// one line saying why the keyring did not answer.
using KeyringRead = Result<std::optional<QString>>;
KeyringRead readKeyringPassword(const SettingsStore& store);

// Loads every table value (loadStoredSettings), then FtpSettings.Password: the settings file's own
// "password" value while it has one, since a Save that reached the keyring removed it and one that
// did not wrote it there last; otherwise the keyring's entry; otherwise empty. Where the keyring
// fails, the password is unknown (FtpSettings.PasswordKnown false, the password empty) and, once a
// server is set up, the failure is one of those returned, besides loadStoredSettings's.
QStringList loadStoredSettingsAndPassword(const SettingsStore& store);
// The password part of that, after loadStoredSettings: `then` gets the failures on the application's
// thread once the password is in FtpSettings (at once when the settings file holds it). Until then
// the password is unknown, so nothing logs in with, or saves, an empty one.
void loadStoredPasswordThen(const SettingsStore& store, QObject* context, std::function<void(QStringList)> then);

// Where the keyring put a password, and the settings file's change that goes with it: the copy
// there removed, or, when the keyring did not take it, the password itself.
struct PasswordToKeyring {
    PasswordSaved saved;
    ValueChange fileChange;
};
PasswordToKeyring passwordToKeyring(const SettingsStore& store, const QString& password);
// The same, answered on the application's thread; `context` lives there (no answer once it is gone).
void passwordToKeyringThen(const SettingsStore& store, const QString& password, QObject* context,
                           std::function<void(const PasswordToKeyring&)> then);
// The settings file's changes for `names` (storedValueChange), with `password` at the place of
// "password" (left out when nothing).
std::vector<ValueChange> storedChangesWithPassword(std::span<const QString> names,
                                                   const std::optional<ValueChange>& password);

// Puts `password` into the keyring and removes a plain "password" value from the settings file. Where
// the keyring fails or does not answer in time, writes the "password" value as before and says why.
// Throws StoreError when the settings file cannot be written.
PasswordSaved savePassword(SettingsStore& store, const QString& password);

} // namespace skyloupe
