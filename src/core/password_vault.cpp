#include "core/password_vault.h"

#include "core/settings_store.h"
#include "core/settings_table.h"
#include "core/zmienne.h"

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

// One entry for each settings file, so that every set of settings keeps its own password.
QString keyringKey(const SettingsStore& store) {
    return QStringLiteral("ftp-password ") + QFileInfo(store.filePath()).absoluteFilePath();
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
                const auto ownCopy = [](const QString& text) { return QString(text.constData(), text.size()); };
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

auto readJob(const SettingsStore& store) {
    return [key = keyringKey(store)] {
        auto* job = new QKeychain::ReadPasswordJob(KeyringService);
        job->setKey(key);
        return job;
    };
}

auto writeJob(const SettingsStore& store, const QString& password) {
    return [key = keyringKey(store), password] {
        auto* job = new QKeychain::WritePasswordJob(KeyringService);
        job->setKey(key);
        job->setTextData(password);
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

// Takes the keyring's answer into FtpSettings; the failure to report, if any.
QStringList takeKeyringRead(const KeyringRead& read) {
    FtpSettings.Password = read ? read->value_or(QString()) : QString();
    // (A password that was never saved is in neither place: no FTP server is set up yet.)
    FtpSettings.PasswordKnown = read.ok() || FtpSettings.Host.isEmpty();
    if (FtpSettings.PasswordKnown) {
        return {};
    }
    return {QStringLiteral("The FTP password could not be read (%1). Uploads cannot log in until the password is "
                           "entered again in the FTP settings, or the program is started again once the keyring "
                           "answers.")
                .arg(read.reason())};
}

// What the keyring's answer to storing `password` means for the settings file: the copy there
// removed, or, when the keyring did not take it, the password itself.
PasswordToKeyring passwordStored(const JobAnswer& answer, const QString& password) {
    if (answer.error == QKeychain::NoError) {
        return {{PasswordHome::Keyring, {}}, {PasswordValueName, std::nullopt}};
    }
    return {{PasswordHome::SettingsFile, failureLine(answer)}, {PasswordValueName, password}};
}

} // namespace

KeyringRead readKeyringPassword(const SettingsStore& store) {
    return keyringRead(askKeyringAndWait(readJob(store)));
}

QStringList loadStoredSettingsAndPassword(const SettingsStore& store) {
    QStringList failures = loadStoredSettings(store);
    FtpSettings.PasswordKnown = true;
    if (!store.valueExists(PasswordValueName)) {
        failures << takeKeyringRead(readKeyringPassword(store));
    }
    return failures;
}

void loadStoredPasswordThen(const SettingsStore& store, QObject* context, std::function<void(QStringList)> then) {
    if (store.valueExists(PasswordValueName)) {
        FtpSettings.PasswordKnown = true;
        then({});
        return;
    }
    FtpSettings.Password.clear();
    FtpSettings.PasswordKnown = false;
    askKeyringThen(readJob(store), context,
                   [then = std::move(then)](const JobAnswer& answer) { then(takeKeyringRead(keyringRead(answer))); });
}

PasswordToKeyring passwordToKeyring(const SettingsStore& store, const QString& password) {
    return passwordStored(askKeyringAndWait(writeJob(store, password)), password);
}

void passwordToKeyringThen(const SettingsStore& store, const QString& password, QObject* context,
                           std::function<void(const PasswordToKeyring&)> then) {
    askKeyringThen(writeJob(store, password), context, [password, then = std::move(then)](const JobAnswer& answer) {
        then(passwordStored(answer, password));
    });
}

PasswordSaved savePassword(SettingsStore& store, const QString& password) {
    const PasswordToKeyring stored = passwordToKeyring(store, password);
    store.writeValues({&stored.fileChange, 1});
    return stored.saved;
}

std::vector<ValueChange> storedChangesWithPassword(std::span<const QString> names,
                                                   const std::optional<ValueChange>& password) {
    std::vector<ValueChange> changes;
    for (const QString& name : names) {
        if (name != PasswordValueName) {
            changes.push_back(storedValueChange(name));
        } else if (password) {
            changes.push_back(*password);
        }
    }
    return changes;
}

} // namespace skyloupe
