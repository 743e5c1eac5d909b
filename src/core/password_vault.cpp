#include "core/password_vault.h"

#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

namespace skyloupe {

namespace {

const QString KeyringService = QStringLiteral("skyloupe-uploader");

// One entry for each secret of each settings file, so that every set of settings keeps its own.
QString keyringKey(const SettingsStore& store, const QString& entry) {
    return entry + QLatin1Char(' ') + QFileInfo(store.filePath()).absoluteFilePath();
}

QString keyringKey(const SettingsStore& store, const StoredSecret& secret) {
    return keyringKey(store, secret.keyringEntry);
}

// QtKeychain runs the jobs of a process one after another through one object, which lives in the
// thread of the first job and hears of each finished job through that thread's event loop. So every
// job runs on this one thread, whose loop always runs, whichever thread asks.
QObject* keyringThreadContext() {
    // Stopped when the application object goes, and never destroyed: a QThread destroyed while it
    // runs ends the process, and a process may end without its application object going first.
    static QThread* const thread = [] {
        auto* started = new QThread;
        started->setObjectName(QStringLiteral("keyring"));
        started->start();
        qAddPostRoutine([] {
            thread->quit();
            thread->wait();
        });
        return started;
    }();
    static QObject* const context = [] {
        auto* object = new QObject;
        object->moveToThread(thread);
        return object;
    }();
    return context;
}

// A copy that shares nothing with `text`. Strings handed to the keyring library, or taken from it,
// are copied so: it frees its own on its thread, where its reference counting cannot be followed.
QString ownCopy(const QString& text) {
    return QString(text.constData(), text.size());
}

struct JobAnswer {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString text; // what a read found
};

// Set for the rest of the run once a job went unanswered: the keyring is waiting for someone (to
// unlock it), and every later question would wait as long again.
std::atomic<bool> keyringWentSilent{false};

JobAnswer silentAnswer(const QString& when) {
    return {QKeychain::OtherError,
            QStringLiteral("no answer within %1 seconds%2").arg(KeyringAnswerWait.count()).arg(when),
            {}};
}

// Runs the job that `makeJob` creates on the keyring's thread; `answered` runs there with its answer.
template <typename MakeJob> void startKeyringJob(MakeJob makeJob, std::function<void(const JobAnswer&)> answered) {
    QMetaObject::invokeMethod(
        keyringThreadContext(),
        [makeJob = std::move(makeJob), answered = std::move(answered)] {
            QKeychain::Job* job = makeJob(); // deletes itself once finished
            QObject::connect(job, &QKeychain::Job::finished, job, [answered](QKeychain::Job* done) {
                const auto* read = qobject_cast<const QKeychain::ReadPasswordJob*>(done);
                // Copies of their own: the job's strings go with the job, on this thread, inside the
                // keyring library, while the answer lives on in the asking thread.
                answered({done->error(), ownCopy(done->errorString()), read ? ownCopy(read->textData()) : QString()});
            });
            job->start();
        },
        Qt::QueuedConnection);
}

// Asks the keyring and waits on the calling thread, which runs no events meanwhile, for at most
// KeyringAnswerWait. For the command line, which has nothing else to do.
template <typename MakeJob> JobAnswer askKeyringAndWait(MakeJob makeJob) {
    if (keyringWentSilent) {
        return silentAnswer(QStringLiteral(" earlier in this run"));
    }
    auto answer = std::make_shared<std::promise<JobAnswer>>();
    std::future<JobAnswer> answered = answer->get_future();
    startKeyringJob(std::move(makeJob), [answer](const JobAnswer& given) { answer->set_value(given); });
    if (answered.wait_for(KeyringAnswerWait) != std::future_status::ready) {
        keyringWentSilent = true;
        return silentAnswer({});
    }
    return answered.get();
}

// Asks the keyring and returns at once; `then` runs later on the application's thread, where
// `context` lives, with the answer, or with a failure once KeyringAnswerWait passed without one (not
// at all once `context` is gone).
template <typename MakeJob>
void askKeyringThen(MakeJob makeJob, QObject* context, std::function<void(const JobAnswer&)> then) {
    // The answer and the time-out race for `then` on the application's thread; the first one takes it.
    struct Pending {
        QPointer<QObject> context;
        std::function<void(const JobAnswer&)> then;
        void answer(const JobAnswer& given) {
            if (context && then) {
                std::exchange(then, {})(given);
            }
        }
    };
    auto pending = std::make_shared<Pending>(Pending{context, std::move(then)});
    if (keyringWentSilent) {
        QMetaObject::invokeMethod(
            context, [pending] { pending->answer(silentAnswer(QStringLiteral(" earlier in this run"))); },
            Qt::QueuedConnection);
        return;
    }
    QTimer::singleShot(KeyringAnswerWait, context, [pending] {
        if (pending->then) {
            keyringWentSilent = true;
            pending->answer(silentAnswer({}));
        }
    });
    // The application object outlives the keyring's thread, which stops when it goes.
    startKeyringJob(std::move(makeJob), [pending](const JobAnswer& given) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [pending, given] { pending->answer(given); }, Qt::QueuedConnection);
    });
}

QString failureLine(const JobAnswer& answer) {
    QString reason;
    switch (answer.error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        reason = QStringLiteral("it is locked or refused access");
        break;
    case QKeychain::NoBackendAvailable:
        reason = QStringLiteral("no keyring service is running");
        break;
    default:
        reason = answer.errorText.simplified();
        if (reason.isEmpty()) {
            reason = QStringLiteral("error %1").arg(answer.error);
        }
    }
    return QStringLiteral("Keyring unavailable: ") + reason;
}

} // namespace

namespace {

auto readJob(const QString& key) {
    return [key = ownCopy(key)] {
        auto* job = new QKeychain::ReadPasswordJob(KeyringService);
        job->setKey(key);
        return job;
    };
}

auto writeJob(const QString& key, const QString& text) {
    return [key = ownCopy(key), text = ownCopy(text)] {
        auto* job = new QKeychain::WritePasswordJob(KeyringService);
        job->setKey(key);
        job->setTextData(text);
        return job;
    };
}

auto deleteJob(const QString& key) {
    return [key = ownCopy(key)] {
        auto* job = new QKeychain::DeletePasswordJob(KeyringService);
        job->setKey(key);
        return job;
    };
}

KeyringRead keyringRead(const JobAnswer& answer) {
    switch (answer.error) {
    case QKeychain::NoError:
        return std::optional(answer.text);
    case QKeychain::EntryNotFound:
        return std::optional<QString>();
    default:
        return Failure{failureLine(answer)};
    }
}

// Takes the keyring's answer into `server`; the failure to report, if any.
QStringList takeKeyringRead(ServerSettings& server, const StoredSecret& secret, const KeyringRead& read) {
    server.*secret.text = read ? read->value_or(QString()) : QString();
    // (A secret that was never saved is in neither place: what needs it is not set up yet.)
    server.*secret.known = read.ok() || !secret.isNeeded(server);
    if (server.*secret.known) {
        return {};
    }
    return {QStringLiteral("The %1 could not be read (%2). %3 until it is entered again in the FTP settings, or the "
                           "program is started again once the keyring answers.")
                .arg(secret.description, read.reason(), secret.whileUnknown)};
}

// What the keyring's answer to storing a secret means for the settings file: the plain value there
// removed, or, when the keyring did not take it, the secret itself.
PasswordToKeyring secretStored(const StoredSecret& secret, const JobAnswer& answer, const QString& text) {
    if (answer.error == QKeychain::NoError) {
        return {{PasswordHome::Keyring, {}}, {secret.valueName, std::nullopt}};
    }
    return {{PasswordHome::SettingsFile, failureLine(answer)}, {secret.valueName, text}};
}

// A secret with its keyring entry's name for one settings file.
struct SecretEntry {
    const StoredSecret* secret;
    QString key;
};

// Reads the secrets from `next` on from the keyring into `server`, one after another, then hands every
// failure to `then`.
void readSecretsFrom(ServerSettings& server, std::vector<SecretEntry> secrets, std::size_t next, QObject* context,
                     QStringList failures, std::function<void(QStringList)> then) {
    if (next == secrets.size()) {
        then(failures);
        return;
    }
    auto job = readJob(secrets[next].key);
    askKeyringThen(std::move(job), context,
                   [&server, secrets = std::move(secrets), next, context, failures = std::move(failures),
                    then = std::move(then)](const JobAnswer& answer) mutable {
                       failures << takeKeyringRead(server, *secrets[next].secret, keyringRead(answer));
                       readSecretsFrom(server, std::move(secrets), next + 1, context, std::move(failures),
                                       std::move(then));
                   });
}

// Writes the secrets from `next` on into the keyring, one after another, then hands every outcome to
// `then`.
void writeSecretsFrom(std::vector<SecretEntry> entries, std::vector<SecretText> secrets, std::size_t next,
                      QObject* context, std::vector<PasswordToKeyring> outcomes,
                      std::function<void(const std::vector<PasswordToKeyring>&)> then) {
    if (next == secrets.size()) {
        then(outcomes);
        return;
    }
    auto job = writeJob(entries[next].key, secrets[next].text);
    askKeyringThen(std::move(job), context,
                   [entries = std::move(entries), secrets = std::move(secrets), next, context,
                    outcomes = std::move(outcomes), then = std::move(then)](const JobAnswer& answer) mutable {
                       outcomes.push_back(secretStored(*secrets[next].secret, answer, secrets[next].text));
                       writeSecretsFrom(std::move(entries), std::move(secrets), next + 1, context, std::move(outcomes),
                                        std::move(then));
                   });
}

} // namespace

const StoredSecret* storedSecretNamed(const QString& valueName) {
    for (const StoredSecret* secret : StoredSecrets) {
        if (secret->valueName == valueName) {
            return secret;
        }
    }
    return nullptr;
}

KeyringRead readKeyringSecret(const SettingsStore& store, const StoredSecret& secret) {
    return keyringRead(askKeyringAndWait(readJob(keyringKey(store, secret))));
}

QStringList loadStoredSettingsAndSecrets(const SettingsStore& store, Settings& settings) {
    QStringList failures = loadStoredSettings(store, settings);
    for (const StoredSecret* secret : StoredSecrets) {
        settings.server.*secret->known = true;
        if (!store.valueExists(secret->valueName)) {
            failures << takeKeyringRead(settings.server, *secret, readKeyringSecret(store, *secret));
        }
    }
    return failures;
}

void loadStoredSecretsThen(const SettingsStore& store, ServerSettings& server, QObject* context,
                           std::function<void(QStringList)> then) {
    std::vector<SecretEntry> asked;
    for (const StoredSecret* secret : StoredSecrets) {
        server.*secret->known = store.valueExists(secret->valueName);
        if (!(server.*secret->known)) {
            server.*secret->text = QString();
            asked.push_back({secret, keyringKey(store, *secret)});
        }
    }
    readSecretsFrom(server, std::move(asked), 0, context, {}, std::move(then));
}

PasswordToKeyring secretToKeyring(const SettingsStore& store, const StoredSecret& secret, const QString& text) {
    return secretStored(secret, askKeyringAndWait(writeJob(keyringKey(store, secret), text)), text);
}

void secretsToKeyringThen(const SettingsStore& store, std::vector<SecretText> secrets, QObject* context,
                          std::function<void(const std::vector<PasswordToKeyring>&)> then) {
    std::vector<SecretEntry> entries;
    entries.reserve(secrets.size());
    for (const SecretText& secret : secrets) {
        entries.push_back({secret.secret, keyringKey(store, *secret.secret)});
    }
    writeSecretsFrom(std::move(entries), std::move(secrets), 0, context, {}, std::move(then));
}

PasswordSaved saveSecret(SettingsStore& store, const StoredSecret& secret, const QString& text) {
    const PasswordToKeyring stored = secretToKeyring(store, secret, text);
    store.writeValues({&stored.fileChange, 1});
    return stored.saved;
}

std::vector<ValueChange> storedChangesWithSecrets(std::span<const QString> names, const Settings& settings,
                                                  std::span<const ValueChange> secretChanges) {
    std::vector<ValueChange> changes;
    for (const QString& name : names) {
        if (!storedSecretNamed(name)) {
            changes.push_back(storedValueChange(name, settings));
            continue;
        }
        for (const ValueChange& change : secretChanges) {
            if (change.name == name) {
                changes.push_back(change);
            }
        }
    }
    return changes;
}

PasswordSaved saveEntrySecret(SettingsStore& store, const QString& keyringEntry, const QString& valueName,
                              const QString& text) {
    const JobAnswer answer = askKeyringAndWait(writeJob(keyringKey(store, keyringEntry), text));
    if (answer.error == QKeychain::NoError) {
        store.deleteValue(valueName);
        return {PasswordHome::Keyring, {}};
    }
    store.writeString(valueName, text);
    return {PasswordHome::SettingsFile, failureLine(answer)};
}

Result<QString> readEntrySecret(const SettingsStore& store, const QString& keyringEntry, const QString& valueName) {
    if (store.valueExists(valueName)) {
        return store.readString(valueName);
    }
    const KeyringRead read = keyringRead(askKeyringAndWait(readJob(keyringKey(store, keyringEntry))));
    if (!read) {
        return Failure{read.reason()};
    }
    return read->value_or(QString());
}

Result<> forgetEntrySecret(SettingsStore& store, const QString& keyringEntry, const QString& valueName) {
    store.deleteValue(valueName);
    const JobAnswer answer = askKeyringAndWait(deleteJob(keyringKey(store, keyringEntry)));
    // (A keyring that cannot be reached holds nothing that could be read either.)
    if (answer.error == QKeychain::AccessDenied || answer.error == QKeychain::AccessDeniedByUser) {
        return Failure{failureLine(answer)};
    }
    return {};
}

} // namespace skyloupe
