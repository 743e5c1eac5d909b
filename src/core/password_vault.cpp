#include "core/password_vault.h"

#include "core/settings_store.h"
#include "core/settings_table.h"
#include "core/zmienne.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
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

// What a job and the thread waiting for it share: the job may finish after the waiter gave up.
struct Exchange {
    QMutex mutex;
    std::optional<JobAnswer> answer;
    QEventLoop* waiter = nullptr; // set while the asking thread waits
};

// Set for the rest of the run once a job went unanswered: the keyring is waiting for someone (to
// unlock it), and every later question would wait as long again.
std::atomic<bool> keyringWentSilent{false};

// Runs the job that `makeJob` creates on the keyring's thread and waits for its answer, running a
// local event loop meanwhile (without user input, so that nothing the user does runs in between).
template <typename MakeJob> JobAnswer askKeyring(MakeJob makeJob) {
    if (keyringWentSilent) {
        return {QKeychain::OtherError,
                QStringLiteral("no answer within %1 seconds earlier in this run").arg(KeyringAnswerWait.count()),
                {}};
    }
    auto exchange = std::make_shared<Exchange>();
    QEventLoop loop;
    exchange->waiter = &loop;
    QMetaObject::invokeMethod(
        keyringThreadContext(),
        [exchange, makeJob = std::move(makeJob)] {
            QKeychain::Job* job = makeJob(); // deletes itself once finished
            QObject::connect(job, &QKeychain::Job::finished, job, [exchange](QKeychain::Job* done) {
                const auto* read = qobject_cast<const QKeychain::ReadPasswordJob*>(done);
                JobAnswer answer{done->error(), done->errorString(), read ? read->textData() : QString()};
                const QMutexLocker lock(&exchange->mutex);
                exchange->answer = std::move(answer);
                if (exchange->waiter) {
                    QMetaObject::invokeMethod(exchange->waiter, &QEventLoop::quit, Qt::QueuedConnection);
                }
            });
            job->start();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(KeyringAnswerWait, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    const QMutexLocker lock(&exchange->mutex);
    exchange->waiter = nullptr;
    if (!exchange->answer) {
        keyringWentSilent = true;
        return {
            QKeychain::OtherError, QStringLiteral("no answer within %1 seconds").arg(KeyringAnswerWait.count()), {}};
    }
    return *exchange->answer;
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

KeyringRead readKeyringPassword(const SettingsStore& store) {
    const JobAnswer answer = askKeyring([key = keyringKey(store)] {
        auto* job = new QKeychain::ReadPasswordJob(KeyringService);
        job->setKey(key);
        return job;
    });
    switch (answer.error) {
    case QKeychain::NoError:
        return {answer.text, {}};
    case QKeychain::EntryNotFound:
        return {std::nullopt, {}};
    default:
        return {std::nullopt, failureLine(answer)};
    }
}

QStringList loadStoredSettingsAndPassword(const SettingsStore& store) {
    QStringList failures = loadStoredSettings(store);
    FtpSettings.PasswordKnown = true;
    if (!store.valueExists(PasswordValueName)) {
        const KeyringRead read = readKeyringPassword(store);
        FtpSettings.Password = read.password.value_or(QString());
        // (A password that was never saved is in neither place: no FTP server is set up yet.)
        FtpSettings.PasswordKnown = read.failure.isEmpty() || FtpSettings.Host.isEmpty();
        if (!FtpSettings.PasswordKnown) {
            failures << QStringLiteral("The FTP password could not be read (%1). Uploads cannot log in until the "
                                       "password is entered again in the FTP settings, or the program is started "
                                       "again once the keyring answers.")
                            .arg(read.failure);
        }
    }
    return failures;
}

namespace {

// Puts the password in the keyring. Returns the settings file's change that goes with it: the copy
// there removed, or, when the keyring did not take it, the password itself.
std::pair<PasswordSaved, ValueChange> passwordToKeyring(SettingsStore& store, const QString& password) {
    const JobAnswer answer = askKeyring([key = keyringKey(store), password] {
        auto* job = new QKeychain::WritePasswordJob(KeyringService);
        job->setKey(key);
        job->setTextData(password);
        return job;
    });
    if (answer.error == QKeychain::NoError) {
        return {{PasswordHome::Keyring, {}}, {PasswordValueName, std::nullopt}};
    }
    return {{PasswordHome::SettingsFile, failureLine(answer)}, {PasswordValueName, password}};
}

} // namespace

PasswordSaved savePassword(SettingsStore& store, const QString& password) {
    const auto [saved, change] = passwordToKeyring(store, password);
    store.writeValues({&change, 1});
    return saved;
}

std::optional<PasswordSaved> saveStoredSettingsAndPassword(SettingsStore& store, std::span<const QString> names) {
    std::optional<PasswordSaved> saved;
    std::vector<ValueChange> changes;
    for (const QString& name : names) {
        if (name != PasswordValueName) {
            changes.push_back(storedValueChange(name));
        } else if (FtpSettings.PasswordKnown) {
            auto [password, change] = passwordToKeyring(store, FtpSettings.Password);
            saved = std::move(password);
            changes.push_back(std::move(change));
        }
    }
    store.writeValues(changes);
    return saved;
}

} // namespace skyloupe
