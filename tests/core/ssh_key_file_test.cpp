#include "core/ssh_key_file.h"
#include "test_support.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe {
namespace {

TEST(sshKeyFile, APassphraseIsToldFromTheKeyFileItself) {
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

// Only a regular file of a key's size is read: a FIFO (which would wait for a writer for ever), a
// device (/dev/zero, which never ends) and a folder are refused without reading them.
TEST(sshKeyFile, OnlyARegularFileOfAKeysSizeIsRead) {
    using Status = SshKeyFileContents::Status;
    QTemporaryDir folder;
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const QString large = folder.filePath(QStringLiteral("large"));
    test::writeFile(large, QByteArray(LargestSshKeyFile + 1, 'k'));
    const QString key = folder.filePath(QStringLiteral("key"));
    test::writeFile(key, QByteArray(LargestSshKeyFile, 'k'));
    const QString unreadable = folder.filePath(QStringLiteral("unreadable"));
    test::writeFile(unreadable, "key");
    ::chmod(unreadable.toUtf8().constData(), 0);
    const struct {
        QString path;
        Status status;
    } cases[] = {
        {folder.filePath(QStringLiteral("missing")), Status::Missing},
        {folder.path(), Status::NotRegular},
        {fifo, Status::NotRegular},
        {QStringLiteral("/dev/zero"), Status::NotRegular},
        {large, Status::TooLarge},
        {unreadable, ::geteuid() == 0 ? Status::Read : Status::Unreadable}, // root reads it all the same
        {key, Status::Read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // (Bounded: a read that blocks fails the test instead of holding it; a writer then ends it.)
        auto reading = std::async(std::launch::async, [&] { return readSshKeyFile(c.path); });
        const bool returned = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
            ::close(::open(c.path.toUtf8().constData(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_TRUE(returned);
        const SshKeyFileContents contents = reading.get();
        EXPECT_EQ(contents.status, c.status);
        EXPECT_EQ(contents.text.size(), c.status == Status::Read ? QFileInfo(c.path).size() : 0);
    }
    // The passphrase check reads the same way.
    auto checking = std::async(std::launch::async, [&] { return privateKeyHasPassphrase(fifo); });
    const bool returned = checking.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        ::close(::open(fifo.toUtf8().constData(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_TRUE(returned);
    EXPECT_FALSE(checking.get());
}

} // namespace
} // namespace skyloupe
