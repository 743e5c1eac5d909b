#include "core/atomic_file.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace skyloupe {
namespace {

TEST(AtomicFile, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.reg"));
    const QByteArray old(100000, 'o');
    writeFileAtomically(path, old);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new contents are on disk; the process dies before it can rename them into place.
        writeFileAtomically(path, QByteArray(200000, 'n'), 0600, FileDurability::Durable, [] { ::_exit(0); });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::readFile(path), old);
}

TEST(AtomicFile, AFailedWriteNamesTheFileAndLeavesNothingBehind) {
    QTemporaryDir dir;
    test::writeFile(dir.filePath(QStringLiteral("plain-file")), "x");
    const QString path = dir.filePath(QStringLiteral("plain-file/inside.bmp"));
    try {
        writeFileAtomically(path, "data");
        FAIL() << "the write should fail";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(path.toStdString()), std::string::npos) << error.what();
    }

    const QString target = dir.filePath(QStringLiteral("target.jpg"));
    EXPECT_THROW(writeFileAtomically(target, "data", 0600, FileDurability::Replace, [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("plain-file")});
}

} // namespace
} // namespace skyloupe
