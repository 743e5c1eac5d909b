// The password in a real Secret Service. CTest runs these cases through with_test_keyring.sh beside
// this file, which starts a gnome-keyring-daemon of their own; see tests/CMakeLists.txt.

#include "capture/network_camera_servers.h"
#include "core/password_vault.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "process_events.h"
#include "test_support.h"
#include "transfer/fake_ftp_server.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace skyloupe {
namespace {

// Fixture for the keyring cases. Members are built in declaration order, so the isolated home
// exists before the settings and the store, and outlives them on teardown. Cases write through the
// fixture's store and then check what a separate store finds when it loads.
class KeyringPasswordTest : public testing::Test {
protected:
    void SetUp() override {
        // An empty variable means the case was started without the keyring script, which is a hard
        // failure. Any value other than "unlocked" skips the case and reports that value as the
        // reason, so a keyring that could not be prepared does not count as a failure.
        const QByteArray keyring = qgetenv("SKYLOUPE_TEST_KEYRING");
        ASSERT_FALSE(keyring.isEmpty()) << "run through ctest: tests/keyring/with_test_keyring.sh starts the keyring";
        if (keyring != "unlocked") {
            GTEST_SKIP() << keyring.toStdString();
        }
        // Clears the server part so nothing from an earlier load is carried into this case.
        settings.server = {};
        // Opened with true because the cases write through this store. The read-only loaders below
        // pass false.
        store.openKey(SettingsStore::ProgramKey, true);
    }

    // The password as start-up finds it, through a store object of its own.
    QString passwordAtStartUp() {
        // Clearing first means the returned password can only have come from this load.
        settings.server = {};
        // A second store object, so the fixture store's own state cannot supply the answer and
        // only the file and the keyring can.
        SettingsStore fresh;
        fresh.openKey(SettingsStore::ProgramKey, false);
        // An empty list means loading reported no failures; a keyring error would show up here
        // before the password is compared.
        EXPECT_TRUE(loadStoredSettingsAndSecrets(fresh, settings).isEmpty());
        return settings.server.password;
    }

    test::IsolatedHome home;
    Settings settings;
    SettingsStore store;
};

// Each password is saved over the one before it and must come back unchanged. The second holds
// non-ASCII letters, quotes, '=', ';', a backslash and spaces, all of which a file format might
// escape. The third shows that a changed password replaces the keyring entry rather than leaving
// the old one readable.
TEST_F(KeyringPasswordTest, ASavedPasswordComesBackFromTheKeyringAndNeverReachesTheFile) {
    const QString passwords[] = {
        QStringLiteral("s3cret"),
        QStringLiteral("pässwörd \"quoted\" = ; \\ with spaces"),
        QStringLiteral("changed again"),
    };
    for (const QString& password : passwords) {
        // Tags every failure in this pass with the password being tried, since all three passes
        // share the same checks.
        SCOPED_TRACE(password.toStdString());
        const PasswordSaved saved = saveSecret(store, FtpPasswordSecret, password);
        EXPECT_EQ(saved.home, PasswordHome::Keyring);
        EXPECT_EQ(saved.keyringFailure, QString());
        EXPECT_FALSE(store.valueExists(PasswordValueName));
        // Searches the raw file bytes rather than one named value, so the password cannot hide
        // under some other name in the file.
        EXPECT_FALSE(test::readFile(store.filePath()).contains(password.toUtf8()));
        EXPECT_EQ(passwordAtStartUp(), password);
    }
}

// A password stored in plain text before any keyring use is still read at start-up. The next save
// must move it into the keyring and delete it from the file.
TEST_F(KeyringPasswordTest, APlainPasswordInTheFileMovesToTheKeyringAtTheNextSave) {
    store.writeString(QStringLiteral("host"), QStringLiteral("ftp.example.org"));
    store.writeString(PasswordValueName, QStringLiteral("written before the keyring"));
    EXPECT_EQ(passwordAtStartUp(), QStringLiteral("written before the keyring"));

    EXPECT_EQ(saveSecret(store, FtpPasswordSecret, QStringLiteral("kept in the keyring")).home, PasswordHome::Keyring);
    // An exact match with only "host" shows that the save deleted the plain password value, not
    // just that it added a keyring entry.
    EXPECT_EQ(store.valueNames(), QStringList{QStringLiteral("host")});
    EXPECT_EQ(passwordAtStartUp(), QStringLiteral("kept in the keyring"));
}

// Start-up takes the file's value over the keyring entry, so a later save that fell back to the
// file is not hidden by an older keyring entry.
TEST_F(KeyringPasswordTest, APasswordSavedToTheFileLaterWinsOverTheKeyringsEntry) {
    ASSERT_EQ(saveSecret(store, FtpPasswordSecret, QStringLiteral("older")).home, PasswordHome::Keyring);
    // As a Save does when no keyring answers.
    store.writeString(PasswordValueName, QStringLiteral("newer"));
    EXPECT_EQ(passwordAtStartUp(), QStringLiteral("newer"));
}

// Follows the window's save path. The password goes to the keyring first, then the file is written
// in the window's fixed order using the change that the keyring step returned.
TEST_F(KeyringPasswordTest, TheFtpWindowsSaveKeepsItsOrderWithoutThePassword) {
    settings.server.host = QStringLiteral("ftp.example.org");
    settings.server.password = QStringLiteral("s3cret");
    const PasswordToKeyring stored = secretToKeyring(store, FtpPasswordSecret, settings.server.password);
    EXPECT_EQ(stored.saved.home, PasswordHome::Keyring);
    // The file change is passed as a view of one element, built from its address and a count of 1.
    store.writeValues(storedChangesWithSecrets(FtpWindowSaveOrder, settings, {&stored.fileChange, 1}));
    // Expected: the window's full order, minus the password (now in the keyring) and minus the
    // passphrase.
    QStringList expected(FtpWindowSaveOrder.begin(), FtpWindowSaveOrder.end());
    expected.removeOne(PasswordValueName);
    expected.removeOne(KeyPassphraseValueName); // no change given for it
    EXPECT_EQ(store.valueNames(), expected);
    EXPECT_EQ(passwordAtStartUp(), QStringLiteral("s3cret"));
}

// Two settings files save the same kind of secret with different values. Each must read back its
// own value, so an entry is told apart by settings file and not by secret alone.
TEST_F(KeyringPasswordTest, EachSettingsFileHasAnEntryOfItsOwn) {
    // The second file lives in a temporary folder outside the isolated home and is removed at the
    // end of the case.
    QTemporaryDir otherFolder;
    SettingsStore other(otherFolder.filePath(QStringLiteral("other.reg")));
    other.openKey(SettingsStore::ProgramKey, true);
    ASSERT_EQ(saveSecret(store, FtpPasswordSecret, QStringLiteral("first")).home, PasswordHome::Keyring);
    ASSERT_EQ(saveSecret(other, FtpPasswordSecret, QStringLiteral("second")).home, PasswordHome::Keyring);
    EXPECT_EQ(readKeyringSecret(store, FtpPasswordSecret).value(), QStringLiteral("first"));
    EXPECT_EQ(readKeyringSecret(other, FtpPasswordSecret).value(), QStringLiteral("second"));
}

TEST_F(KeyringPasswordTest, AThreadWithoutAnEventLoopGetsAnswersToo) {
    // The keyring has answered this thread before; the other thread must get answers all the same.
    ASSERT_EQ(saveSecret(store, FtpPasswordSecret, QStringLiteral("from the main thread")).home, PasswordHome::Keyring);
    // Both results start as failures, so the checks fail if the thread never assigns them.
    PasswordSaved saved{PasswordHome::SettingsFile, {}};
    KeyringRead read = Failure{QStringLiteral("not read")};
    // The lambda captures by reference. join() returns only after the thread has finished, so the
    // main thread reads the results only once they are complete.
    std::thread([&] {
        saved = saveSecret(store, FtpPasswordSecret, QStringLiteral("from another thread"));
        read = readKeyringSecret(store, FtpPasswordSecret);
    }).join();
    EXPECT_EQ(saved.home, PasswordHome::Keyring) << saved.keyringFailure.toStdString();
    // An ASSERT, so that *read below is never dereferenced when reading failed.
    ASSERT_TRUE(read.ok()) << read.reason().toStdString();
    EXPECT_EQ(*read, QStringLiteral("from another thread"));
}

// The settings file holds the server, login and language, while the password is only in the
// keyring. The upload command must fetch it from there to log in to the fake server.
TEST_F(KeyringPasswordTest, TheUploadCommandLogsInWithThePasswordFromTheKeyring) {
    test::FakeFtpServer server;
    store.writeString(QStringLiteral("host"), server.hostText());
    store.writeString(QStringLiteral("login"), QStringLiteral("anna"));
    store.writeString(QStringLiteral("language"), QStringLiteral("English"));
    ASSERT_EQ(saveSecret(store, FtpPasswordSecret, QStringLiteral("from the keyring")).home, PasswordHome::Keyring);
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("garden.jpg"));
    test::writeFile(picture, "a picture");

    // The program is run with these arguments against the same isolated home, so it finds the same
    // settings file and keyring entry.
    const test::ProgramRun run = test::runProgram({QStringLiteral("--upload"), picture});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The fake server records the password it received at log-in, which shows the program read the
    // keyring entry.
    EXPECT_EQ(server.password(), "from the keyring");
}

// A network camera's password given in its address goes to the keyring, never to the settings file,
// and opens the camera from there; removing the camera removes the entry.
TEST_F(KeyringPasswordTest, ANetworkCamerasPasswordIsKeptInTheKeyring) {
    const test::HttpCamera camera;
    ASSERT_TRUE(camera.isRunning());
    // The user and password are embedded in the camera address as "user:password".
    const QString address = camera.address(QStringLiteral("/basic/snapshot.jpg"),
                                           test::CameraUser + QLatin1Char(':') + test::CameraPassword);
    const test::ProgramRun added =
        test::runProgram({QStringLiteral("--add-network-camera"), QStringLiteral("Garden"), address});
    ASSERT_EQ(added.exitCode, 0) << added.errors.toStdString();
    // The command must report in its output that the password went to the keyring.
    EXPECT_TRUE(added.output.contains(QLatin1String("kept in the keyring"))) << added.output.toStdString();
    // The password bytes must not appear anywhere in the settings file.
    EXPECT_FALSE(test::readFile(store.filePath()).contains(test::CameraPassword.toUtf8()));
    const QString picture = home.path() + QStringLiteral("/garden.jpg");
    const test::ProgramRun taken =
        test::runProgram({QStringLiteral("--snapshot"), picture, QStringLiteral("--driver"), QStringLiteral("1")});
    EXPECT_EQ(taken.exitCode, 0) << taken.errors.toStdString();
    // A snapshot that decodes as the camera's picture shows the password was read back from the
    // keyring and used to open the camera.
    EXPECT_TRUE(test::isCameraPicture(QImage(picture)));

    ASSERT_EQ(test::runProgram({QStringLiteral("--remove-network-camera"), QStringLiteral("Garden")}).exitCode, 0);
    SettingsStore cameraStore;
    // Opened read-only on the camera's device key, where its entry was kept.
    cameraStore.openKey(SettingsStore::ProgramKey + QStringLiteral("\\Devices\\network:Garden"), false);
    const Result<QString> left =
        readEntrySecret(cameraStore, QStringLiteral("camera-password Garden"), QStringLiteral("password"));
    // A successful read that gives an empty string means the entry is gone and the keyring could
    // still be reached. A failed read would not prove the entry was removed.
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->isEmpty());
}

// The windows' forms: the answers come later, on the application's thread, and each secret is
// unknown until its answer has; the password and the key's passphrase have entries of their own.
TEST_F(KeyringPasswordTest, TheWindowsGetTheKeyringsAnswersThroughACallback) {
    // Passed as the callbacks' context object. It lives for the whole case, past both waits.
    QObject context;
    std::optional<std::vector<PasswordToKeyring>> stored;
    secretsToKeyringThen(
        store,
        {{&FtpPasswordSecret, QStringLiteral("given later")}, {&KeyPassphraseSecret, QStringLiteral("the key's")}},
        &context, [&](const std::vector<PasswordToKeyring>& answers) { stored = answers; });
    // No answer yet right after the call: the callback runs only once the event loop has turned.
    EXPECT_FALSE(stored.has_value());
    // Pumps events for up to the default 10 s until the answers arrive.
    ASSERT_TRUE(test::processEventsUntil([&] { return stored.has_value(); }));
    ASSERT_EQ(stored->size(), 2u);
    for (const PasswordToKeyring& answer : *stored) {
        EXPECT_EQ(answer.saved.home, PasswordHome::Keyring) << answer.saved.keyringFailure.toStdString();
        // Writes each answer's file change, as the window would, so the file matches what went to
        // the keyring.
        store.writeValues({&answer.fileChange, 1});
    }

    settings.server = {};
    settings.server.host = QStringLiteral("ftp.example.org");
    // A key file is set alongside the host, and the passphrase is expected back below together
    // with the password.
    settings.server.sshKeyFile = QStringLiteral("/home/anna/.ssh/id_ed25519");
    std::optional<QStringList> failures;
    loadStoredSecretsThen(store, settings.server, &context, [&](const QStringList& given) { failures = given; });
    // Right after the call, both secrets are marked unknown until their answers come back through
    // the event loop.
    EXPECT_FALSE(settings.server.passwordKnown);
    EXPECT_FALSE(settings.server.keyPassphraseKnown);
    ASSERT_TRUE(test::processEventsUntil([&] { return failures.has_value(); }));
    // An empty list means neither entry failed to load.
    EXPECT_TRUE(failures->isEmpty());
    EXPECT_TRUE(settings.server.passwordKnown);
    EXPECT_TRUE(settings.server.keyPassphraseKnown);
    EXPECT_EQ(settings.server.password, QStringLiteral("given later"));
    EXPECT_EQ(settings.server.keyPassphrase, QStringLiteral("the key's"));
}

} // namespace
} // namespace skyloupe
