/*
 * Tests SettingsStore, which keeps values in a text file in registry export format under the
 * isolated home. The fixture sends problem reports into a list and opens the program key with
 * creation; reopened builds a second store that sees only what reached the file. The cases cover
 * round trips of strings, 32-bit integers and booleans, the exact layout and 0600 mode, typed read
 * errors, and size limits. They also cover case-insensitive names, other keys and foreign values,
 * damaged or unreadable files and their backups, unstorable names, a file behind a symbolic link,
 * and two forked processes writing at once.
 */
#include "core/settings_store.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace skyloupe {
namespace {

using test::readFile;
using test::writeFile;

class SettingsStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // The reporter is set on the class and the lambda captures this, so TearDown clears it
        // before the fixture dies.
        SettingsStore::setProblemReporter([this](const QString& text) { reports << text; });
        store.openKey(SettingsStore::ProgramKey, true);
    }
    void TearDown() override { SettingsStore::setProblemReporter({}); }

    // A second store object sees only what reached the file.
    SettingsStore reopened() const {
        SettingsStore other;
        // false opens without creating the key, so a key absent from the file stays absent.
        other.openKey(SettingsStore::ProgramKey, false);
        return other;
    }

    test::IsolatedHome home;
    SettingsStore store;
    QStringList reports;
};

// Runs call and returns the StoreError message, or "no error" when it returns normally; other
// exception types pass through.
template <typename Call> std::string errorOf(Call call) {
    try {
        call();
    } catch (const StoreError& error) {
        return error.what();
    }
    return "no error";
}

TEST_F(SettingsStoreTest, KeepsTheFileWhereTheUserExpectsIt) {
    EXPECT_EQ(store.filePath(), home.path() + QStringLiteral("/config/Quenlax/Skyloupe Image Uploader.reg"));
}

TEST_F(SettingsStoreTest, EveryTypeSurvivesTheRoundTrip) {
    const QString texts[] = {QString(), QStringLiteral("plain"), QStringLiteral(R"(C:\dir\"quoted" \\ end\)"),
                             QStringLiteral("zażółć gęślą jaźń €"), QStringLiteral("two\nlines\r\nand \"more\"")};
    // INT_MIN and INT_MAX cover both ends of the 32-bit range, and 0x00FFFF is 65535.
    const qint32 numbers[] = {0, 1, -1, 60, INT_MIN, INT_MAX, 0x00FFFF};
    // The counter in the range-for gives each value a distinct name, "text 0", "text 1" and so on,
    // and the read loop repeats the same numbering.
    for (int i = 0; const QString& text : texts) {
        store.writeString(QStringLiteral("text %1").arg(i++), text);
    }
    for (int i = 0; qint32 number : numbers) {
        store.writeInteger(QStringLiteral("number %1").arg(i++), number);
    }
    store.writeBool(QStringLiteral("on"), true);
    store.writeBool(QStringLiteral("off"), false);

    const SettingsStore other = reopened();
    for (int i = 0; const QString& text : texts) {
        EXPECT_EQ(other.readString(QStringLiteral("text %1").arg(i++)), text);
    }
    for (int i = 0; qint32 number : numbers) {
        EXPECT_EQ(other.readInteger(QStringLiteral("number %1").arg(i++)), number);
    }
    EXPECT_TRUE(other.readBool(QStringLiteral("on")));
    EXPECT_FALSE(other.readBool(QStringLiteral("off")));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(SettingsStoreTest, WritesTheRegistryExportFormat) {
    store.writeString(QStringLiteral("language"), QStringLiteral("English"));
    store.writeString(QStringLiteral("path"), QStringLiteral(R"(a\b"c)"));
    store.writeInteger(QStringLiteral("refresh"), 60);
    store.writeInteger(QStringLiteral("negative"), -2);
    store.writeBool(QStringLiteral("format"), true);
    // Values follow the header and key line in write order. Strings escape backslash and quote
    // with a backslash. Integers are dwords of eight lower-case hex digits in two's complement, so
    // 60 is 0000003c and -2 is fffffffe. true is stored as dword 1.
    EXPECT_EQ(readFile(store.filePath()).toStdString(),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]\n"
              "\"language\"=\"English\"\n"
              "\"path\"=\"a\\\\b\\\"c\"\n"
              "\"refresh\"=dword:0000003c\n"
              "\"negative\"=dword:fffffffe\n"
              "\"format\"=dword:00000001\n");
    EXPECT_EQ(test::fileMode(store.filePath()), 0600u);
}

TEST_F(SettingsStoreTest, ReadingTheOtherTypeFailsWithTheFixedMessage) {
    store.writeString(QStringLiteral("refresh"), QStringLiteral("60"));
    store.writeInteger(QStringLiteral("host"), 5);
    // A value of the other type is not converted: the string "60" does not read as an integer, and
    // integer and bool reads give the same message.
    EXPECT_EQ(errorOf([&] { store.readInteger(QStringLiteral("refresh")); }), "Invalid data type for 'refresh'");
    EXPECT_EQ(errorOf([&] { store.readBool(QStringLiteral("refresh")); }), "Invalid data type for 'refresh'");
    EXPECT_EQ(errorOf([&] { store.readString(QStringLiteral("host")); }), "Invalid data type for 'host'");
}

// A write that would make the file too large to be read again is refused, and what was stored stays.
TEST_F(SettingsStoreTest, NeverWritesAFileItWouldRefuseToRead) {
    store.writeString(QStringLiteral("host"), QStringLiteral("ftp.example.org"));
    // 5 << 20 is 5,242,880 characters. The write throws, the earlier host stays in the file, and
    // nothing is reported because no file was damaged.
    EXPECT_EQ(errorOf([&] { store.writeString(QStringLiteral("text"), QString(5 << 20, QLatin1Char('x'))); }),
              "Failed to set data for 'text'");
    EXPECT_EQ(reopened().readString(QStringLiteral("host")), QStringLiteral("ftp.example.org"));
    EXPECT_EQ(reopened().readString(QStringLiteral("text")), QString());
    EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SettingsStoreTest, AMissingValueIsNoError) {
    EXPECT_FALSE(store.valueExists(QStringLiteral("host")));
    EXPECT_EQ(store.readString(QStringLiteral("host")), QString());
    // deleteValue tells whether anything was removed, so deleting an absent name gives false.
    EXPECT_FALSE(store.deleteValue(QStringLiteral("host")));
}

TEST_F(SettingsStoreTest, NamesMatchWithoutRegardToCaseAndDeleteRemovesOnlyTheValue) {
    store.writeInteger(QStringLiteral("Driver"), 2);
    store.writeString(QStringLiteral("host"), QStringLiteral("ftp.example.org"));
    EXPECT_TRUE(store.valueExists(QStringLiteral("driver")));
    // Writing under a different case replaces the existing value instead of adding a second one.
    store.writeInteger(QStringLiteral("DRIVER"), 3);
    EXPECT_EQ(reopened().readInteger(QStringLiteral("Driver")), 3);
    EXPECT_TRUE(store.deleteValue(QStringLiteral("driver")));
    EXPECT_FALSE(reopened().valueExists(QStringLiteral("Driver")));
    EXPECT_EQ(reopened().readString(QStringLiteral("host")), QStringLiteral("ftp.example.org"));
}

TEST_F(SettingsStoreTest, OtherKeysAndForeignValuesSurviveAWrite) {
    // The file holds a second key, a hex value continued with a backslash, and CRLF line ends, all
    // before the store writes anything.
    writeFile(store.filePath(), "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader\\Devices\\cam]\r\n"
                                "\"format\"=\"640x480\"\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]\r\n"
                                "\"blob\"=hex:01,02,\\\r\n  03,04\r\n");
    store.writeInteger(QStringLiteral("refresh"), 30);
    EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('\n')).toStdString();

    SettingsStore device;
    ASSERT_TRUE(device.openKey(SettingsStore::ProgramKey + QStringLiteral("\\Devices\\cam"), false));
    EXPECT_EQ(device.readString(QStringLiteral("format")), QStringLiteral("640x480"));
    EXPECT_EQ(errorOf([&] { store.readString(QStringLiteral("blob")); }), "Invalid data type for 'blob'");
    // The foreign value is written back with its continuation line intact, now with LF ends.
    // Reading it as a string fails on type instead of returning text.
    EXPECT_TRUE(readFile(store.filePath()).contains("\"blob\"=hex:01,02,\\\n  03,04\n"));
}

TEST_F(SettingsStoreTest, ABadLineIsReportedOnceAndTheFileIsKeptBeforeItIsReplaced) {
    const QByteArray original = "Windows Registry Editor Version 5.00\n"
                                "\n"
                                "[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]\n"
                                "\"host\"=\"ftp.example.org\"\n"
                                "this line is garbage\n"
                                "\"refresh\"=dword:0000001e\n"
                                "\"format\"=dword:zz\n";
    writeFile(store.filePath(), original);

    EXPECT_EQ(store.readString(QStringLiteral("host")), QStringLiteral("ftp.example.org"));
    EXPECT_EQ(store.readInteger(QStringLiteral("refresh")), 30);
    EXPECT_TRUE(store.valueExists(QStringLiteral("format")));
    EXPECT_EQ(errorOf([&] { store.readBool(QStringLiteral("format")); }), "Failed to get data for 'format'");
    // A single report covers the whole file, even though two of its lines are bad.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(store.filePath()));
    EXPECT_TRUE(reports[0].contains(QStringLiteral("line 5")));

    store.writeString(QStringLiteral("login"), QStringLiteral("anna"));
    // The first write after loading a damaged file copies it unchanged to .bak before replacing
    // it. The second write adds no .bak.1, valid values survive, and the unreadable "format" is
    // gone from the new file.
    EXPECT_EQ(readFile(store.filePath() + QStringLiteral(".bak")), original);
    store.writeString(QStringLiteral("login"), QStringLiteral("anna2"));
    EXPECT_FALSE(QFileInfo::exists(store.filePath() + QStringLiteral(".bak.1")));
    EXPECT_EQ(reopened().readString(QStringLiteral("host")), QStringLiteral("ftp.example.org"));
    EXPECT_EQ(reopened().readInteger(QStringLiteral("refresh")), 30);
    EXPECT_FALSE(reopened().valueExists(QStringLiteral("format"))); // its bad line lives on in the backup only
    // No further report: the damage was reported once on load, and the rewritten file is clean of
    // it.
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(SettingsStoreTest, AFileThatCannotBeReadIsReportedOnceAndNeverReplaced) {
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
    };
    // Each case puts at the settings path something that cannot be read as a settings file. These
    // are a directory, a FIFO (which could block a reader), and a file of 5 * 1024 * 1024 =
    // 5,242,880 'h's in one value.
    const Case cases[] = {
        {"a folder in its place", [](const QString& path) { QDir().mkpath(path); }},
        {"a FIFO in its place", [](const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); }},
        {"a file far larger than any settings file",
         [](const QString& path) {
             writeFile(path, "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]\n"
                             "\"host\"=\"" +
                                 QByteArray(qsizetype(5) * 1024 * 1024, 'h') + "\"\n");
         }},
    };
    for (const Case& c : cases) {
        // A fresh isolated home for each case, built before other, so the store's path lies inside
        // it.
        test::IsolatedHome isolated;
        SettingsStore other;
        QStringList seen;
        SettingsStore::setProblemReporter([&](const QString& text) { seen << text; });
        QDir().mkpath(QFileInfo(other.filePath()).absolutePath());
        c.make(other.filePath());
        const QFileInfo before(other.filePath());

        // Opening fails, nothing is found, and a write throws instead of replacing what is there.
        // The single report names the path and says it cannot be read, and the path's size and
        // kind stay the same.
        EXPECT_FALSE(other.openKey(SettingsStore::ProgramKey, false)) << c.what;
        EXPECT_FALSE(other.valueExists(QStringLiteral("host"))) << c.what;
        EXPECT_EQ(errorOf([&] { other.writeString(QStringLiteral("host"), QStringLiteral("x")); }),
                  "Failed to set data for 'host'")
            << c.what;
        ASSERT_EQ(seen.size(), 1) << c.what;
        EXPECT_TRUE(seen[0].contains(other.filePath())) << c.what;
        EXPECT_TRUE(seen[0].contains(QStringLiteral("cannot be read"))) << c.what;
        const QFileInfo after(other.filePath());
        EXPECT_EQ(after.size(), before.size()) << c.what;
        EXPECT_EQ(after.isDir(), before.isDir()) << c.what;
    }
}

TEST_F(SettingsStoreTest, OneOwnerOnlyBackupOfAnUnparsableFile) {
    const QByteArray firstDamage = "Windows Registry Editor Version 5.00\n"
                                   "[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]\n"
                                   "\"password\"=\"secret\"\n"
                                   "garbage one\n";
    QByteArray secondDamage = firstDamage;
    secondDamage.replace("one", "two");
    // Two different damaged files are written in turn, each with mode 0644. After each write the
    // single .bak holds the latest damage, replaced rather than numbered, and it ends with mode
    // 0600 because the copy includes a password value.
    for (const QByteArray& damaged : {firstDamage, secondDamage}) {
        writeFile(store.filePath(), damaged);
        ::chmod(QFile::encodeName(store.filePath()).constData(), 0644);
        store.writeString(QStringLiteral("login"), QStringLiteral("anna"));
        EXPECT_EQ(readFile(store.filePath() + QStringLiteral(".bak")), damaged);
    }
    EXPECT_EQ(test::fileMode(store.filePath() + QStringLiteral(".bak")), 0600u);
    const QStringList backups = QDir(QFileInfo(store.filePath()).absolutePath()).entryList({QStringLiteral("*.bak*")});
    EXPECT_EQ(backups, QStringList{QStringLiteral("Skyloupe Image Uploader.reg.bak")});
}

TEST_F(SettingsStoreTest, NamesEitherReadBackOrAreRefused) {
    struct Case {
        QString name;
        bool isWritable;
    };
    // A line feed or an unpaired surrogate in a name would not read back, so writing one throws.
    // Carriage returns, NUL and control characters, blanks, quotes and backslashes are stored and
    // read back. A key name must also equal its trimmed form, so "carriage\rreturn\r", whose
    // trailing \r trimmed() drops, works as a value name but not as a key.
    const Case cases[] = {
        {QStringLiteral("two\nlines"), false},
        {QString(QChar(0xD800)), false},
        {QStringLiteral("carriage\rreturn\r"), true},
        {QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("and\u0001"), true},
        {QStringLiteral(" blanks and \"quotes\" and \\ "), true},
    };
    for (const Case& c : cases) {
        if (c.isWritable) {
            store.writeString(c.name, QStringLiteral("kept"));
            EXPECT_EQ(reopened().readString(c.name), QStringLiteral("kept")) << c.name.toStdString();
        } else {
            EXPECT_EQ(errorOf([&] { store.writeString(c.name, QStringLiteral("x")); }),
                      QStringLiteral("Failed to set data for '%1'").arg(c.name).toStdString());
        }
        SettingsStore device;
        EXPECT_EQ(device.openKey(SettingsStore::ProgramKey + QStringLiteral("\\Devices\\") + c.name, true),
                  c.isWritable && c.name == c.name.trimmed())
            << c.name.toStdString();
    }
    EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('\n')).toStdString();
}

// Files on which the store once lost or changed values: after a write, every value reads back as it
// read before, and a line that cannot be read is reported, never taken as something else.
TEST_F(SettingsStoreTest, ValuesReadBackUnchangedAfterAWrite) {
    struct Case {
        const char* file;
        const char16_t* name;
        std::optional<QString> expected; // nothing: the value cannot be read and is reported
    };
    const Case cases[] = {
        {"foreign-value-ending-in-backslash.reg", u"window", std::nullopt},
        {"text-ending-in-nul.reg", u"text", QStringLiteral("two\rlines") + QChar(u'\0')},
        {"text-with-unpaired-surrogate.reg", u"text",
         QStringLiteral("A") + QChar(char16_t(0xD800)) + QStringLiteral("B")},
        {"line-ending-in-cut-utf8.reg", u"text", std::nullopt},
    };
    for (const Case& c : cases) {
        reports.clear();
        // The data file is copied into the home so the store rewrites the copy, never the sample
        // in the source tree.
        const QString path = home.path() + QStringLiteral("/") + QString::fromUtf8(c.file); // reported once per file
        writeFile(path,
                  readFile(QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/data/settings/") + QString::fromUtf8(c.file)));
        // The damaged store writes before a second store reads, so the checks cover what the
        // rewrite kept.
        SettingsStore damaged(path);
        damaged.openKey(SettingsStore::ProgramKey, false);
        damaged.writeString(QStringLiteral("written after"), QStringLiteral("plain"));
        SettingsStore other(path);
        other.openKey(SettingsStore::ProgramKey, false);
        const QString name = QString::fromUtf16(c.name);
        EXPECT_EQ(other.readString(QStringLiteral("written after")), QStringLiteral("plain")) << c.file;
        if (c.expected) {
            EXPECT_EQ(other.readString(name), *c.expected) << c.file;
            EXPECT_TRUE(reports.isEmpty()) << c.file;
        } else {
            // other must not see the value at all, and only one report arises across both stores.
            EXPECT_FALSE(other.valueExists(name)) << c.file;
            EXPECT_EQ(reports.size(), 1) << c.file;
        }
    }
}

TEST_F(SettingsStoreTest, ASettingsFileThatIsALinkIsWrittenWhereItPoints) {
    const QString target = home.path() + QStringLiteral("/dotfiles/skyloupe.reg");
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Moves the file made by SetUp to the target and leaves a symbolic link at the usual path.
    ASSERT_TRUE(QFile::rename(store.filePath(), target));
    ASSERT_TRUE(QFile::link(target, store.filePath()));
    store.writeString(QStringLiteral("host"), QStringLiteral("ftp.example.org"));
    // The write went through the link into the target, and the link is still a link, not a regular
    // file.
    EXPECT_TRUE(QFileInfo(store.filePath()).isSymLink());
    SettingsStore atTarget(target);
    atTarget.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(atTarget.readString(QStringLiteral("host")), QStringLiteral("ftp.example.org"));
}

TEST_F(SettingsStoreTest, TwoProcessesWritingAtOnceKeepEveryValue) {
    constexpr int ValuesPerWriter = 150;
    std::vector<pid_t> writers;
    for (const char* prefix : {"first", "second"}) {
        // Each child opens its own store and writes 150 integers under names unique to it. _exit
        // ends the child without running the exit handlers it inherited from the parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SettingsStore writer;
            writer.openKey(SettingsStore::ProgramKey, true);
            for (int i = 0; i < ValuesPerWriter; ++i) {
                // The two children's writes interleave, so a writer working from a stale copy of
                // the file would drop the other child's values.
                writer.writeInteger(QStringLiteral("%1 %2").arg(QLatin1String(prefix)).arg(i), i);
            }
            ::_exit(0);
        }
        writers.push_back(child);
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        // An uncaught StoreError in a child ends it abnormally, which fails this check in the
        // parent.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const SettingsStore other = reopened();
    // 300 names in all means no value from either writer was lost.
    EXPECT_EQ(other.valueNames().size(), 2 * ValuesPerWriter);
    for (int i = 0; i < ValuesPerWriter; ++i) {
        EXPECT_EQ(other.readInteger(QStringLiteral("first %1").arg(i)), i);
        EXPECT_EQ(other.readInteger(QStringLiteral("second %1").arg(i)), i);
    }
}

TEST_F(SettingsStoreTest, OpeningCreatesAnEmptyKeyAndAMissingKeyHasNoValues) {
    // The key opened in SetUp was created in the file, so the file ends with its key line and
    // holds no values.
    EXPECT_TRUE(
        readFile(store.filePath()).endsWith("[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]\n"));
    SettingsStore other;
    // Opening a key that is not in the file, without creation, fails, and the store then finds no
    // values.
    EXPECT_FALSE(other.openKey(QStringLiteral("Software\\Other"), false));
    EXPECT_FALSE(other.valueExists(QStringLiteral("host")));
}

} // namespace
} // namespace skyloupe
