#include "core/ssh_key_file.h"
#include "test_support.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

TEST(SshKeyFile, APassphraseIsToldFromTheKeyFileItself) {
    QTemporaryDir folder;
    const struct {
        const char* name;
        QStringList keygen; // ssh-keygen's arguments before -f
        bool hasPassphrase;
    } cases[] = {
        {"ed25519", {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString()}, false},
        {"ed25519 with passphrase",
         {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QStringLiteral("secret")},
         true},
        {"PEM RSA",
         {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("1024"),
          QStringLiteral("-m"), QStringLiteral("PEM"), QStringLiteral("-N"), QString()},
         false},
        {"PEM RSA with passphrase",
         {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("1024"),
          QStringLiteral("-m"), QStringLiteral("PEM"), QStringLiteral("-N"), QStringLiteral("secret")},
         true},
        {"PKCS #8 ECDSA with passphrase",
         {QStringLiteral("-t"), QStringLiteral("ecdsa"), QStringLiteral("-m"), QStringLiteral("PKCS8"),
          QStringLiteral("-N"), QStringLiteral("secret")},
         true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const QString path =
            folder.filePath(QString::fromLatin1(item.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        ASSERT_EQ(QProcess::execute(QStringLiteral("ssh-keygen"),
                                    item.keygen + QStringList{QStringLiteral("-q"), QStringLiteral("-f"), path}),
                  0);
        EXPECT_EQ(privateKeyHasPassphrase(path), item.hasPassphrase);
    }
    test::writeFile(folder.filePath(QStringLiteral("text")), "-----BEGIN OPENSSH PRIVATE KEY-----\nnot base 64\n");
    EXPECT_FALSE(privateKeyHasPassphrase(folder.filePath(QStringLiteral("text"))));
    EXPECT_FALSE(privateKeyHasPassphrase(folder.filePath(QStringLiteral("missing"))));
}

} // namespace
} // namespace skyloupe
