// The password without a keyring: core_tests find no session bus (see test_main.cpp). The keyring's
// own cases are in tests/keyring/.

#include "core/password_vault.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "core/zmienne.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

class PasswordWithoutKeyringTest : public testing::Test {
protected:
    void SetUp() override {
        FtpSettings = {};
        store.openKey(SettingsStore::ProgramKey, true);
    }
    void TearDown() override { FtpSettings = {}; }

    test::IsolatedHome home;
    SettingsStore store;
};

TEST_F(PasswordWithoutKeyringTest, SaveWritesTheOwnerOnlySettingsFileAndSaysWhyAtOnce) {
    const PasswordSaved saved = savePassword(store, QStringLiteral("s3cret"));
    EXPECT_EQ(saved.home, PasswordHome::SettingsFile);
    EXPECT_FALSE(saved.keyringFailure.isEmpty());
    EXPECT_FALSE(saved.keyringFailure.contains(QLatin1Char('\n'))) << saved.keyringFailure.toStdString();
    // Without a bus the keyring fails at once: it is not waited for.
    EXPECT_FALSE(saved.keyringFailure.contains(QStringLiteral("no answer"))) << saved.keyringFailure.toStdString();
    EXPECT_EQ(store.readString(QStringLiteral("password")), QStringLiteral("s3cret"));
    EXPECT_EQ(test::fileMode(store.filePath()), 0600u);

    const KeyringRead read = readKeyringPassword(store);
    EXPECT_FALSE(read.password.has_value());
    EXPECT_FALSE(read.failure.isEmpty());

    SettingsStore fresh;
    fresh.openKey(SettingsStore::ProgramKey, false);
    EXPECT_TRUE(loadStoredSettingsAndPassword(fresh).isEmpty());
    EXPECT_EQ(FtpSettings.Password, QStringLiteral("s3cret"));
}

TEST_F(PasswordWithoutKeyringTest, TheFtpWindowsSaveWritesEveryValueInItsOrder) {
    FtpSettings.Password = QStringLiteral("s3cret");
    const std::optional<PasswordSaved> saved = saveStoredSettingsAndPassword(store, FtpWindowSaveOrder);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->home, PasswordHome::SettingsFile);
    EXPECT_EQ(store.valueNames(),
              (QStringList{QStringLiteral("host"), QStringLiteral("login"), QStringLiteral("password"),
                           QStringLiteral("directory"), QStringLiteral("images directory"), QStringLiteral("saveasimage"),
                           QStringLiteral("passive"), QStringLiteral("autologout"), QStringLiteral("filename"),
                           QStringLiteral("refresh"), QStringLiteral("format"), QStringLiteral("safe publish"),
                           QStringLiteral("tls"), QStringLiteral("tls fingerprint")}));
    EXPECT_EQ(store.readString(QStringLiteral("password")), QStringLiteral("s3cret"));
}

} // namespace
} // namespace skyloupe
