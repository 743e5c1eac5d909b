// The password without a keyring: core_tests find no session bus (see test_main.cpp). The keyring's
// own cases are in tests/keyring/.

#include "core/password_vault.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// Each test starts from an empty server block and a settings file made by opening the program key
// with creation allowed. With no session bus, the tests expect every keyring call to fail.
class PasswordWithoutKeyringTest : public testing::Test {
protected:
    void SetUp() override {
        settings.server = {};
        store.openKey(SettingsStore::ProgramKey, true);
    }

    // Declared before store, so the isolated home is set up before the SettingsStore is built and
    // outlives it; members are constructed in declaration order and destroyed in reverse.
    test::IsolatedHome home;
    Settings settings;
    SettingsStore store;
};

TEST_F(PasswordWithoutKeyringTest, SaveWritesTheOwnerOnlySettingsFileAndSaysWhyAtOnce) {
    // With the keyring unreachable the secret goes to the settings file, and keyringFailure must
    // give the reason as a single line.
    const PasswordSaved saved = saveSecret(store, FtpPasswordSecret, QStringLiteral("s3cret"));
    EXPECT_EQ(saved.home, PasswordHome::SettingsFile);
    EXPECT_FALSE(saved.keyringFailure.isEmpty());
    EXPECT_FALSE(saved.keyringFailure.contains(QLatin1Char('\n'))) << saved.keyringFailure.toStdString();
    // Without a bus the keyring fails at once: it is not waited for.
    EXPECT_FALSE(saved.keyringFailure.contains(QStringLiteral("no answer"))) << saved.keyringFailure.toStdString();
    // The secret is stored as the plain value "password", and the file's mode must stay owner read
    // and write only.
    EXPECT_EQ(store.readString(QStringLiteral("password")), QStringLiteral("s3cret"));
    EXPECT_EQ(test::fileMode(store.filePath()), 0600u);

    // Reading from the keyring fails as well, with a reason, so a later load can only find the
    // password in the file.
    const KeyringRead read = readKeyringSecret(store, FtpPasswordSecret);
    ASSERT_FALSE(read.ok());
    EXPECT_FALSE(read.reason().isEmpty());

    SettingsStore fresh;
    fresh.openKey(SettingsStore::ProgramKey, false);
    // An empty failure list means a password found in the file counts as read, even though the
    // keyring could not be reached.
    EXPECT_TRUE(loadStoredSettingsAndSecrets(fresh, settings).isEmpty());
    EXPECT_EQ(settings.server.password, QStringLiteral("s3cret"));
}

TEST_F(PasswordWithoutKeyringTest, TheFtpWindowsSaveWritesEveryValueInItsOrder) {
    settings.server.password = QStringLiteral("s3cret");
    // secretToKeyring returns where the password went plus the file change to write with the other
    // values. Passing that single change as a span of length 1 lets storedChangesWithSecrets put
    // "password" in its place in FtpWindowSaveOrder.
    const PasswordToKeyring stored = secretToKeyring(store, FtpPasswordSecret, settings.server.password);
    EXPECT_EQ(stored.saved.home, PasswordHome::SettingsFile);
    store.writeValues(storedChangesWithSecrets(FtpWindowSaveOrder, settings, {&stored.fileChange, 1}));
    // The expected names follow FtpWindowSaveOrder, with password third, between login and
    // directory.
    EXPECT_EQ(store.valueNames(), (QStringList{QStringLiteral("host"),
                                               QStringLiteral("login"),
                                               QStringLiteral("password"),
                                               QStringLiteral("directory"),
                                               QStringLiteral("images directory"),
                                               QStringLiteral("saveasimage"),
                                               QStringLiteral("passive"),
                                               QStringLiteral("autologout"),
                                               QStringLiteral("filename"),
                                               QStringLiteral("refresh"),
                                               QStringLiteral("format"),
                                               QStringLiteral("safe publish"),
                                               QStringLiteral("tls"),
                                               QStringLiteral("tls fingerprint"),
                                               QStringLiteral("protocol"),
                                               QStringLiteral("ssh host key"),
                                               QStringLiteral("ssh key file"),
                                               QStringLiteral("public address"),
                                               QStringLiteral("health address"),
                                               QStringLiteral("keep copies days"),
                                               QStringLiteral("keep copies megabytes"),
                                               QStringLiteral("copy names")}));
    EXPECT_EQ(store.readString(QStringLiteral("password")), QStringLiteral("s3cret"));
}

// A keyring that fails when the settings load leaves the password unknown, not empty, once a server is
// set up, and the failure is reported. (The server settings window's tests show that a Save then writes no
// password.)
TEST_F(PasswordWithoutKeyringTest, AKeyringThatFailsLeavesThePasswordUnknownAndNeverOverwritten) {
    SettingsStore fresh;
    fresh.openKey(SettingsStore::ProgramKey, false);
    // With no host stored, a failed keyring read is not reported and the password still counts as
    // known.
    EXPECT_TRUE(loadStoredSettingsAndSecrets(fresh, settings).isEmpty()); // nothing set up yet: nothing to miss
    EXPECT_TRUE(settings.server.passwordKnown);

    // A host written through store makes a server set up. The second load through the same fresh
    // store must see it and now report the missing password.
    store.writeString(QStringLiteral("host"), QStringLiteral("ftp.example.org"));
    const QStringList failures = loadStoredSettingsAndSecrets(fresh, settings);
    ASSERT_EQ(failures.size(), 1);
    // The only failure names the FTP password and carries the keyring's reason in brackets.
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("The FTP password could not be read (Keyring unavailable: ")))
        << failures[0].toStdString();
    EXPECT_FALSE(settings.server.passwordKnown);
    // passwordKnown false with an empty password separates an unreadable password from one that is
    // really empty.
    EXPECT_EQ(settings.server.password, QString());
}

} // namespace
} // namespace skyloupe
