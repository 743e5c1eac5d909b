#include "core/atomic_file.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace skyloupe {
namespace {

QStringList folderEntries(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

TEST(AtomicFile, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.reg"));
    const QByteArray old(100000, 'o');
    writeFileAtomically(path, old);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new contents are on disk; the process dies before it can rename them into place.
        writeFileAtomically(path, QByteArray(200000, 'n'), FilePermissions::OwnerOnly, FileDurability::Durable,
                            [] { ::_exit(0); });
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
    EXPECT_THROW(writeFileAtomically(target, "data", FilePermissions::OwnerOnly, FileDurability::Replace,
                                     [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(folderEntries(dir), QStringList{QStringLiteral("plain-file")});
}

TEST(AtomicFile, ATerminatingSignalDuringAWriteLeavesNoTemporaryFile) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.jpg"));
        writeFileAtomically(path, "old", FilePermissions::Ordinary);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            removeTemporaryFilesOnTermination();
            writeFileAtomically(path, QByteArray(1 << 20, 'n'), FilePermissions::Ordinary, FileDurability::Replace,
                                [signalNumber] { ::raise(signalNumber); });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the signal should still end the program";
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_EQ(folderEntries(dir), QStringList{QStringLiteral("out.jpg")});
        EXPECT_EQ(test::readFile(path), "old");
    }
}

// Once per target; a file written anew (a dated copy, a new name every cycle) sweeps nothing, so that
// no name is remembered for it.
TEST(AtomicFile, TemporaryFilesOfEndedProcessesAreSweptAndOthersKept) {
    QTemporaryDir dir;
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const QString stale = QStringLiteral(".out.jpg.tmp%1-a1").arg(ended);
    const QString live = QStringLiteral(".out.jpg.tmp%1-b2").arg(::getppid());
    const QString otherTarget = QStringLiteral(".other.jpg.tmp%1-c3").arg(ended);
    const QString notOurs = QStringLiteral(".out.jpg.tmpfile");
    for (const QString& name : {stale, live, otherTarget, notOurs}) {
        test::writeFile(dir.filePath(name), QByteArray(1000, 'x'));
    }

    writeFileAtomically(dir.filePath(QStringLiteral("out.jpg")), "new", FilePermissions::Ordinary);
    QStringList expected{live, otherTarget, notOurs, QStringLiteral("out.jpg")};
    expected.sort();
    EXPECT_EQ(folderEntries(dir), expected);

    writeNewFile(dir.filePath(QStringLiteral("other.jpg")), "copy");
    expected << QStringLiteral("other.jpg");
    expected.sort();
    EXPECT_EQ(folderEntries(dir), expected);
}

TEST(AtomicFile, ALinkIsFollowedAndALongNameStillFits) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("dotfiles-settings.reg"));
    test::writeFile(target, "old");
    const QString link = dir.filePath(QStringLiteral("settings.reg"));
    ASSERT_TRUE(QFile::link(target, link));
    writeFileAtomically(link, "new");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(test::readFile(target), "new");

    const QString longName = dir.filePath(QString(240, QLatin1Char('n')) + QStringLiteral(".jpg"));
    writeFileAtomically(longName, "picture", FilePermissions::Ordinary);
    EXPECT_EQ(test::readFile(longName), "picture");
}

TEST(AtomicFile, ANewFileNeverReplacesOneThatIsThere) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("12-13-26 10-00-00.jpg"));
    writeNewFile(path, "first");
    EXPECT_THROW(writeNewFile(path, "second"), std::runtime_error);
    EXPECT_EQ(test::readFile(path), "first");
    EXPECT_EQ(folderEntries(dir), QStringList{QStringLiteral("12-13-26 10-00-00.jpg")});
}

TEST(AtomicFile, PermissionsFollowTheUmaskOrTheReplacedFile) {
    struct Case {
        const char* what;
        mode_t umask;
        int existingMode; // -1: no file yet
        FilePermissions permissions;
        mode_t expected;
    };
    const Case cases[] = {
        {"new picture, usual umask", 022, -1, FilePermissions::Ordinary, 0644},
        {"new picture, private umask", 077, -1, FilePermissions::Ordinary, 0600},
        {"replaced private picture", 022, 0600, FilePermissions::Ordinary, 0600},
        {"replaced group-readable picture", 077, 0640, FilePermissions::Ordinary, 0640},
        {"settings over a readable file", 022, 0644, FilePermissions::OwnerOnly, 0600},
        {"new settings, open umask", 0, -1, FilePermissions::OwnerOnly, 0600},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        if (c.existingMode >= 0) {
            test::writeFile(path, "old");
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(c.existingMode)), 0);
        }
        const mode_t saved = ::umask(c.umask);
        writeFileAtomically(path, "new", c.permissions, FileDurability::Replace);
        ::umask(saved);
        EXPECT_EQ(test::fileMode(path), c.expected) << c.what;
    }
}

} // namespace
} // namespace skyloupe
