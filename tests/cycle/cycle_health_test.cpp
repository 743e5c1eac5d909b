#include "core/program_state.h"
#include "cycle/cycle_status.h"
#include "cycle/dated_copy.h"
#include "cycle/public_site.h"
#include "cycle/recording_host.h"
#include "cycle/upload_cycle.h"
#include "process_events.h"
#include "test_support.h"
#include "transfer/fake_ftp_server.h"
#include "transfer/ftp_connection.h"
#include "transfer/real_ftp_server.h"
#include "transfer/upload_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe {
namespace {

using test::RecordingHost;

const QDateTime Noon(QDate(2026, 12, 13), QTime(12, 0, 0));

// Every name the program gives a dated copy is known again, in the locales that write dates in
// different orders, with words, two-digit years, 12-hour clocks or "/" (written "-"), and in the
// names that sort by time; nothing else is.
TEST(DatedCopies, OnlyTheNamesTheProgramGivesAreTakenForCopies) {
    const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Polish),
                               QLocale(QLocale::German), QLocale(QLocale::English, QLocale::UnitedKingdom),
                               QLocale::c()};
    const QDateTime moments[] = {Noon, QDateTime(QDate(2026, 1, 2), QTime(23, 59, 58)),
                                 QDateTime(QDate(2026, 3, 9), QTime(0, 0, 0)) /* the date alone */};
    for (const QLocale& locale : locales) {
        for (const QDateTime& moment : moments) {
            for (const char* extension : {"temp.jpg", "temp.bmp"}) {
                for (const CopyNames names : {CopyNames::LocaleDateTime, CopyNames::Sortable}) {
                    const QString name = QFileInfo(datedCopyPath(QStringLiteral("/c"), QString::fromLatin1(extension),
                                                                 moment, locale, names))
                                             .fileName();
                    EXPECT_EQ(datedCopyMoment(name, locale), moment)
                        << locale.name().toStdString() << " " << name.toStdString();
                }
            }
        }
        const QString ours =
            QFileInfo(datedCopyPath(QStringLiteral("/c"), QStringLiteral("t.jpg"), Noon, locale)).fileName();
        const QString others[] = {QStringLiteral("holiday.jpg"),
                                  ours.chopped(4) + QStringLiteral(".png"),
                                  ours + QStringLiteral(".bak"),
                                  QStringLiteral("x") + ours,
                                  ours.chopped(4) + QStringLiteral(" (2).jpg"),
                                  QStringLiteral(".jpg"),
                                  QStringLiteral("kamera.jpg"),
                                  QStringLiteral("2026-13-13 12-00-00.jpg"),
                                  QStringLiteral("2026-12-13 12-00.jpg"),
                                  QStringLiteral("2026-12-13 12-00-00 (2).jpg")};
        for (const QString& other : others) {
            if (other != ours) {
                EXPECT_FALSE(datedCopyMoment(other, locale).isValid())
                    << locale.name().toStdString() << " " << other.toStdString();
            }
        }
    }
}

// The oldest recorded copies and videos go until both limits hold, also for a record read afresh
// (as after a restart); files that are not recorded stay, whatever their name, age, size or kind.
TEST(DatedCopies, KeepingTheLimitsRemovesTheOldestCopiesAndNothingElse) {
    const QLocale locale(QLocale::English, QLocale::UnitedKingdom);
    constexpr qint64 CopyBytes = qint64(400) * 1024;
    struct Case {
        const char* what;
        CopyLimits limits;
        int keptCopies; // the newest, of ten copies written one a day, the newest an hour ago
    };
    const Case cases[] = {
        {"no limits", {0, 0}, 10},
        {"three days", {3, 0}, 3},
        {"one MiB: two copies of 400 KiB", {0, 1}, 2},
        {"one MiB, a small old copy behind the first that does not fit: the newest are kept", {0, 1}, 2},
        {"both: the tighter one holds", {5, 1}, 2},
        {"both: days tighter", {1, 100}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        QTemporaryDir state;
        const QString record = QDir(state.path()).filePath(QStringLiteral("written-copies.txt"));
        QStringList copies; // newest first
        const bool smallOldCopy = QByteArray(c.what).contains("small old copy");
        {
            WrittenCopies written(record);
            for (int age = 0; age < 10; ++age) {
                const QDateTime at = Noon.addDays(-age).addSecs(-3600);
                // Among the copies, two of the daily videos.
                const QString path =
                    age == 2 || age == 6
                        ? QDir(folder.path())
                              .filePath(QStringLiteral("timelapse-%1.mp4").arg(at.date().toString(Qt::ISODate)))
                        : datedCopyPath(folder.path(), QStringLiteral("t.jpg"), at, locale);
                test::writeFile(path, QByteArray(smallOldCopy && age == 3 ? 1000 : CopyBytes, 'c'));
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.setFileTime(at, QFileDevice::FileModificationTime));
                ASSERT_TRUE(written.add(path).ok());
                copies << QFileInfo(path).fileName();
            }
        }
        // Not copies: a picture of the user's own, a note, a copy's name on a folder and on a link to
        // an old file elsewhere, and a copy's name with another extension; all old and large.
        const QString oldName =
            QFileInfo(datedCopyPath(folder.path(), QStringLiteral("t.jpg"), Noon.addYears(-2), locale)).fileName();
        test::writeFile(folder.filePath(QStringLiteral("holiday.jpg")), QByteArray(CopyBytes * 5, 'h'));
        test::writeFile(folder.filePath(QStringLiteral("notes.txt")), "keep me");
        test::writeFile(folder.filePath(oldName.chopped(4) + QStringLiteral(".png")), "not ours");
        QDir(folder.path()).mkdir(oldName.chopped(4) + QStringLiteral(".bmp"));
        QTemporaryDir elsewhere;
        test::writeFile(elsewhere.filePath(QStringLiteral("old.jpg")), "elsewhere");
        QFile::link(elsewhere.filePath(QStringLiteral("old.jpg")), folder.filePath(oldName));
        // A picture of the user's named by a date alone, as a midnight copy would be, but written
        // long after that date.
        const QString dateAlone = QFileInfo(datedCopyPath(folder.path(), QStringLiteral("t.jpg"),
                                                          QDateTime(QDate(2025, 7, 1), QTime(0, 0)), locale))
                                      .fileName();
        test::writeFile(folder.filePath(dateAlone), "summer");
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!copies.contains(name)) {
                QFile(folder.filePath(name)).setFileTime(Noon.addYears(-2), QFileDevice::FileModificationTime);
            }
        }

        WrittenCopies afterRestart(record);
        const CopiesRemoved removed = afterRestart.keepWithin(folder.path(), c.limits, Noon);
        EXPECT_EQ(removed.count, 10 - c.keptCopies);
        EXPECT_TRUE(removed.problem.isEmpty()) << removed.problem.toStdString();
        for (int i = 0; i < copies.size(); ++i) {
            EXPECT_EQ(QFile::exists(folder.filePath(copies[i])), i < c.keptCopies) << copies[i].toStdString();
        }
        for (const QString& other : {QStringLiteral("holiday.jpg"), QStringLiteral("notes.txt"), dateAlone}) {
            EXPECT_TRUE(QFile::exists(folder.filePath(other))) << other.toStdString();
        }
        EXPECT_TRUE(QFileInfo(folder.filePath(oldName)).isSymLink());
        EXPECT_TRUE(QFileInfo(folder.filePath(oldName.chopped(4) + QStringLiteral(".bmp"))).isDir());
        EXPECT_TRUE(QFile::exists(folder.filePath(oldName.chopped(4) + QStringLiteral(".png"))));
        EXPECT_EQ(test::readFile(elsewhere.filePath(QStringLiteral("old.jpg"))), "elsewhere");
    }

    // No folder given (copies on, the folder box empty) or a folder that is not there: nothing is
    // touched, whatever the current folder holds.
    QTemporaryDir current;
    const QString copyHere =
        QDir(current.path())
            .filePath(QFileInfo(datedCopyPath(QStringLiteral("/c"), QStringLiteral("t.jpg"), Noon.addYears(-1), locale))
                          .fileName());
    test::writeFile(copyHere, "a copy's name in the current folder");
    const QString before = QDir::currentPath();
    QDir::setCurrent(current.path());
    QTemporaryDir state;
    WrittenCopies written(QDir(state.path()).filePath(QStringLiteral("written-copies.txt")));
    ASSERT_TRUE(written.add(copyHere).ok());
    for (const QString& folder : {QString(), QStringLiteral(" "), current.filePath(QStringLiteral("missing"))}) {
        EXPECT_EQ(written.keepWithin(folder, {1, 1}, Noon).count, 0) << folder.toStdString();
    }
    QDir::setCurrent(before);
    EXPECT_TRUE(QFile::exists(copyHere));
}

// A record that is not the program's (or cannot be read) is never written over, and says so; the
// copies' limits then remove nothing.
TEST(DatedCopies, ARecordThatCannotBeReadIsLeftAsItIs) {
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("written-copies.txt"));
    test::writeFile(record, "someone else's notes\n");
    const QString copy = folder.filePath(QStringLiteral("copy.jpg"));
    test::writeFile(copy, "a copy");
    WrittenCopies written(record);
    const Result<> added = written.add(copy);
    ASSERT_FALSE(added.ok());
    EXPECT_TRUE(added.reason().contains(QStringLiteral("is not one of this program's")))
        << added.reason().toStdString();
    const CopiesRemoved removed = written.keepWithin(folder.path(), {1, 1}, Noon.addYears(10));
    EXPECT_EQ(removed.count, 0);
    EXPECT_FALSE(removed.problem.isEmpty());
    EXPECT_EQ(test::readFile(record), "someone else's notes\n");
    EXPECT_TRUE(QFileInfo::exists(copy));
}

// The record file as it is on disk: which file, and how long.
struct RecordFile {
    ino_t inode = 0;
    qint64 bytes = -1;
};

RecordFile recordFile(const QString& path) {
    struct stat found {};
    if (::lstat(QFile::encodeName(path).constData(), &found) != 0) {
        return {};
    }
    return {found.st_ino, qint64(found.st_size)};
}

void setModified(const QString& path, const QDateTime& at) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.setFileTime(at, QFileDevice::FileModificationTime));
}

// A crash can cut the record's last line short: that line never names a file to remove (though
// what is left of it names a picture of the user's that matches it), and a line written after it
// is read whole.
TEST(DatedCopies, ALastLineCutShortIsNeverTakenForAFile) {
    QTemporaryDir folder;
    QTemporaryDir state;
    const QString record = QDir(state.path()).filePath(QStringLiteral("written-copies.txt"));
    const QString copy = folder.filePath(QStringLiteral("copy.jpg"));
    const QString photo = folder.filePath(QStringLiteral("photo.jpg"));
    const QString later = folder.filePath(QStringLiteral("later.jpg"));
    test::writeFile(copy, "a copy");
    test::writeFile(photo, "the user's");
    test::writeFile(later, "a later copy");
    setModified(copy, Noon.addSecs(-7200));
    setModified(photo, Noon.addSecs(-3600));
    setModified(later, Noon);
    {
        WrittenCopies written(record);
        ASSERT_TRUE(written.add(copy).ok());
        ASSERT_TRUE(written.add(photo).ok()); // the line of a file named longer, say "photo.jpg2"
    }
    const QByteArray whole = test::readFile(record);
    ASSERT_TRUE(whole.endsWith("photo.jpg\n")) << whole.toStdString();
    test::writeFile(record, whole.chopped(1));

    ASSERT_TRUE(WrittenCopies(record).add(later).ok());
    const CopiesRemoved removed = WrittenCopies(record).keepWithin(folder.path(), {1, 0}, Noon.addYears(1));
    EXPECT_EQ(removed.count, 2) << removed.problem.toStdString();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(later));
    EXPECT_EQ(test::readFile(photo), "the user's");
}

// Adding a file appends a line to the record and removing one another; once most lines are of
// files no longer recorded, the record is written anew with the files still recorded, and a restart
// reads it so.
TEST(DatedCopies, TheRecordIsWrittenAnewOnceItHoldsMostlyFormerFiles) {
    QTemporaryDir folder;
    QTemporaryDir state;
    const QString record = QDir(state.path()).filePath(QStringLiteral("written-copies.txt"));
    constexpr int Copies = 300;
    QStringList paths; // oldest first, a day apart, the newest a day old
    WrittenCopies written(record);
    RecordFile first;
    for (int i = 0; i < Copies; ++i) {
        const QString path = folder.filePath(QStringLiteral("copy-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        test::writeFile(path, "c");
        setModified(path, Noon.addDays(i - Copies));
        ASSERT_TRUE(written.add(path).ok());
        paths << path;
        if (i == 0) {
            first = recordFile(record);
        }
    }
    const RecordFile added = recordFile(record);
    EXPECT_EQ(added.inode, first.inode) << "each file added is a line appended, the record is not written anew";
    EXPECT_EQ(test::readFile(record).count('\n'), 1 + Copies);

    // The copies of the last 50 days stay.
    EXPECT_EQ(written.keepWithin(folder.path(), {50, 0}, Noon).count, Copies - 50);
    const QByteArray compacted = test::readFile(record);
    EXPECT_NE(recordFile(record).inode, added.inode);
    EXPECT_EQ(compacted.count('\n'), 1 + 50) << compacted.toStdString();
    EXPECT_EQ(compacted.count("\nadd "), 50);

    // After a restart: one more copy, and the copies of the last 10 days stay.
    const QString newest = folder.filePath(QStringLiteral("newest.jpg"));
    test::writeFile(newest, "n");
    setModified(newest, Noon);
    ASSERT_TRUE(WrittenCopies(record).add(newest).ok());
    EXPECT_EQ(WrittenCopies(record).keepWithin(folder.path(), {10, 0}, Noon).count, 40);
    for (int i = 0; i < Copies; ++i) {
        EXPECT_EQ(QFileInfo::exists(paths[i]), i >= Copies - 10) << paths[i].toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(newest));
}

// With many files recorded, a cycle's copy and the removal of the oldest copy add a line each to the
// record: it is not written anew.
TEST(DatedCopies, ACycleWritesALineAndNotTheWholeRecord) {
    QTemporaryDir elsewhere; // a copies folder used before: its 20,000 copies stay recorded
    QTemporaryDir folder;
    QTemporaryDir state;
    const QString record = QDir(state.path()).filePath(QStringLiteral("written-copies.txt"));
    constexpr int Recorded = 20'000;
    QByteArray journal = "skyloupe-uploader written copies journal 1\n";
    const QByteArray before = QFileInfo(elsewhere.path()).canonicalFilePath().toUtf8().toPercentEncoding("/");
    for (int i = 0; i < Recorded; ++i) {
        journal += "add 400000 " + QByteArray::number(Noon.toMSecsSinceEpoch() * 1'000'000 + i) + ' ' + before +
                   " copy-" + QByteArray::number(i) + ".jpg\n";
    }
    test::writeFile(record, journal);

    const QString old = folder.filePath(QStringLiteral("old.jpg"));
    test::writeFile(old, "an old copy");
    setModified(old, Noon.addDays(-2));
    WrittenCopies written(record);
    ASSERT_TRUE(written.add(old).ok());
    const RecordFile full = recordFile(record);
    ASSERT_GT(full.bytes, journal.size());

    // The cycle: a copy written and recorded, the old one removed.
    const QString copy = folder.filePath(QStringLiteral("new.jpg"));
    test::writeFile(copy, "a new copy");
    setModified(copy, Noon);
    ASSERT_TRUE(written.add(copy).ok());
    EXPECT_EQ(written.keepWithin(folder.path(), {1, 0}, Noon).count, 1);
    const RecordFile afterCycle = recordFile(record);
    EXPECT_EQ(afterCycle.inode, full.inode);
    EXPECT_GT(afterCycle.bytes, full.bytes);
    EXPECT_LT(afterCycle.bytes - full.bytes, 2 * 200) << "two lines, not the record";
    const QList<QByteArray> lines = test::readFile(record).split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 3].startsWith("add ") && lines[lines.size() - 3].endsWith(" new.jpg"));
    EXPECT_TRUE(lines[lines.size() - 2].startsWith("drop ") && lines[lines.size() - 2].endsWith(" old.jpg"));

    // A file another writer records (as the daily video is) is read back by the record kept in
    // memory, which then still knows the new copy.
    const QString video = folder.filePath(QStringLiteral("timelapse.mp4"));
    test::writeFile(video, "a video");
    setModified(video, Noon);
    ASSERT_TRUE(WrittenCopies(record).add(video).ok());
    EXPECT_EQ(written.keepWithin(folder.path(), {1, 0}, Noon.addDays(5)).count, 2);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(video));
}

// The cycle with a fixed frame, a server and a clock the test moves.
class CycleHealthTest : public testing::Test {
protected:
    void SetUp() override {
        TempFramePath = dir.filePath(QStringLiteral("temp.bmp"));
        state.settings.upload.refreshSeconds = 1;
        host.grab = [] { return Result<Bitmap>(Bitmap(16, 8, PixelFormat::Bgr24)); };
        cycle.setClock([this] { return now; });
    }
    void useServer(const QString& hostText, const QString& password = QStringLiteral("test-only-password")) {
        state.settings.server = {hostText, QStringLiteral("camera"), password, QStringLiteral("/"), true};
    }
    // One cycle now, to its end (the upload's too).
    void runCycle() {
        const std::size_t reported = host.statuses.size();
        cycle.runCycle();
        ASSERT_TRUE(test::processEventsUntil([&] { return host.statuses.size() > reported; }));
        ASSERT_TRUE(test::processEventsUntil([&] { return cycle.runner().latestWorker() == nullptr; }));
    }
    QStringList logTexts() const {
        QStringList texts;
        for (const QString& line : host.log) {
            texts << line.mid(line.indexOf(QStringLiteral("] ")) + 2);
        }
        return texts;
    }

    test::FreshUploadState state;
    QTemporaryDir dir;
    RecordingHost host;
    QObject uiContext;
    FtpConnection connection{&uiContext, host};
    UploadCycle cycle{host, connection, state.settings};
    QDateTime now = Noon;
};

// A copy that cannot be kept (a full disk, a folder gone) does not stop the picture, and is told once
// an hour, not once a cycle, though each cycle's reason names its own copy; told at once again after
// copies worked in between.
TEST_F(CycleHealthTest, ACopyThatCannotBeKeptIsToldOnceAnHourAndThePictureStillGoesOut) {
    test::FakeFtpServer server;
    useServer(server.hostText());
    state.settings.upload.keepDatedCopies = true;
    state.settings.upload.imagesDirectory = dir.filePath(QStringLiteral("copies"));
    QDir().mkpath(state.settings.upload.imagesDirectory);
    const int minutes[] = {0, 1, 30, 59, 61, 62};
    for (const int minute : minutes) {
        // Each copy's name is taken already, so each cycle fails with a reason of its own.
        test::writeFile(datedCopyPath(state.settings.upload.imagesDirectory, QStringLiteral("t.jpg"),
                                      Noon.addSecs(qint64(minute) * 60)),
                        "taken");
    }
    for (const int minute : minutes) {
        now = Noon.addSecs(qint64(minute) * 60);
        runCycle();
    }
    state.settings.upload.imagesDirectory = dir.filePath(QStringLiteral("gone"));
    EXPECT_EQ(server.commands().count(QStringLiteral("STOR kamera.jpg")), 6);
    EXPECT_EQ(logTexts().filter(QStringLiteral("The dated copy of the picture could not be kept")).size(), 2);

    QDir().mkpath(state.settings.upload.imagesDirectory);
    now = Noon.addSecs(qint64(63) * 60);
    runCycle();
    QDir(state.settings.upload.imagesDirectory).removeRecursively();
    now = Noon.addSecs(qint64(64) * 60);
    runCycle();
    EXPECT_EQ(logTexts().filter(QStringLiteral("The dated copy of the picture could not be kept")).size(), 3);
}

// The copies' limits remove only the copies the program wrote, while each is still the file written,
// in the folder it was written to: a copies folder that also holds the user's own files (as the home
// folder does) keeps every one of them, whatever its name, age, size, owner or kind.
TEST_F(CycleHealthTest, TheCopiesLimitsRemoveOnlyTheCopiesTheProgramWrote) {
    test::FakeFtpServer server;
    useServer(server.hostText());
    QTemporaryDir home;
    QTemporaryDir elsewhere;
    state.settings.upload.keepDatedCopies = true;
    state.settings.upload.imagesDirectory = home.path();
    const QString output = publishedFrame(TempFramePath, state.settings.upload).path;
    const QDateTime start = QDateTime::currentDateTime(); // the copies are written at the clock's time
    const QDateTime longAgo = start.addYears(-2);
    const bool isRoot = ::geteuid() == 0;

    // The program's copies, with the limits off.
    QStringList written;
    for (int minute = 0; minute < 6; ++minute) {
        now = start.addSecs(qint64(minute) * 60);
        runCycle();
        written << datedCopyPath(home.path(), output, now);
        ASSERT_TRUE(QFileInfo::exists(written.last())) << written.last().toStdString();
    }
    // Copies the user changed since, and files of the user's that were never copies.
    test::writeFile(elsewhere.filePath(QStringLiteral("old.jpg")), "elsewhere");
    struct Kept {
        const char* what;
        QString path;
    };
    std::vector<Kept> kept;
    ASSERT_TRUE(QFile::setPermissions(written[1], QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    kept.push_back({"a copy made read-only", written[1]});
    ASSERT_TRUE(QFile::remove(written[2]));
    test::writeFile(written[2], "the user's own picture under the copy's name");
    kept.push_back({"a copy replaced after it was written", written[2]});
    ASSERT_TRUE(QFile::remove(written[3]));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("old.jpg")), written[3]));
    kept.push_back({"a copy replaced by a link", written[3]});
    if (isRoot) {
        ASSERT_EQ(::chown(QFile::encodeName(written[4]).constData(), 65534, 65534), 0);
        kept.push_back({"a copy given to another user", written[4]});
    }
    const QByteArray photo(qsizetype(2) * 1024 * 1024, 'p');
    const auto userFile = [&](const char* what, const QString& path, const QByteArray& contents) {
        test::writeFile(path, contents);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.setFileTime(longAgo, QFileDevice::FileModificationTime));
        kept.push_back({what, path});
    };
    userFile("a photo named by a date as a copy is", datedCopyPath(home.path(), output, longAgo), photo);
    userFile("a photo named in the sortable form while copy names is 0",
             datedCopyPath(home.path(), output, longAgo.addSecs(1), QLocale(), CopyNames::Sortable), photo);
    for (const QLocale& locale :
         {QLocale(QLocale::German), QLocale(QLocale::Polish), QLocale(QLocale::English, QLocale::UnitedStates),
          QLocale(QLocale::English, QLocale::UnitedKingdom), QLocale::c()}) {
        userFile("a photo named by a date in another language's form",
                 datedCopyPath(home.path(), QStringLiteral("t.jpg"), longAgo.addSecs(2), locale), photo);
        userFile("a BMP named by a date in another language's form",
                 datedCopyPath(home.path(), QStringLiteral("t.bmp"), longAgo.addSecs(3), locale), photo);
    }
    userFile("a read-only photo named by a date", datedCopyPath(home.path(), output, longAgo.addSecs(4)), photo);
    QFile::setPermissions(kept.back().path, QFileDevice::ReadOwner);
    userFile("a holiday photo", home.filePath(QStringLiteral("holiday.jpg")), photo);
    userFile("a note", home.filePath(QStringLiteral("notes.txt")), "keep me");
    const QString link = datedCopyPath(home.path(), output, longAgo.addSecs(5));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("old.jpg")), link));
    kept.push_back({"a link named by a date", link});
    std::vector<QByteArray> contents;
    contents.reserve(kept.size());
    for (const Kept& file : kept) {
        contents.push_back(test::readFile(file.path));
    }

    // Three days on, with the limits on: of the copies, only those still as written go.
    state.settings.upload.keepCopiesDays = 1;
    state.settings.upload.keepCopiesMegabytes = 1;
    now = start.addDays(3);
    runCycle();
    QStringList removed;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!QFileInfo(kept[i].path).exists() && !QFileInfo(kept[i].path).isSymLink()) {
            removed << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kept[i].what),
                                                     QFileInfo(kept[i].path).fileName());
        } else {
            EXPECT_EQ(test::readFile(kept[i].path), contents[i]) << kept[i].what;
        }
    }
    EXPECT_TRUE(removed.isEmpty()) << removed.size() << " removed:\n" << removed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFileInfo(written[3]).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(written[0]));
    EXPECT_FALSE(QFileInfo::exists(written[5]));
    EXPECT_EQ(QFileInfo::exists(written[4]), isRoot);
    EXPECT_EQ(test::readFile(elsewhere.filePath(QStringLiteral("old.jpg"))), "elsewhere");
    EXPECT_TRUE(logTexts().filter(QStringLiteral("could not be kept")).isEmpty())
        << logTexts().join(QLatin1Char('\n')).toStdString();
}

// After every cycle the record says what happened, in the file that --status reads.
TEST_F(CycleHealthTest, TheStatusRecordFollowsEveryCycle) {
    test::FakeFtpServer server;
    useServer(server.hostText());
    cycle.toggle();
    runCycle();
    host.grab = [] { return Result<Bitmap>(Failure{QStringLiteral("the camera went away")}); };
    now = Noon.addSecs(10);
    runCycle();
    now = Noon.addSecs(20);
    runCycle();

    ASSERT_EQ(host.statuses.size(), 3u);
    EXPECT_EQ(host.failedCycles, 2);
    const Result<std::optional<CycleStatus>> read = readCycleStatus(cycleStatusPath());
    ASSERT_TRUE(read.ok() && read->has_value());
    const CycleStatus& status = **read;
    EXPECT_EQ(status.cycles, 3);
    EXPECT_EQ(status.lastFrame, Noon);
    EXPECT_EQ(status.lastSuccess, Noon);
    EXPECT_EQ(status.consecutiveFailures, 2);
    EXPECT_EQ(status.lastError, QStringLiteral("the camera went away"));
    EXPECT_EQ(status.lastErrorTime, Noon.addSecs(20));
    EXPECT_TRUE(status.nextCycle.isValid()); // uploading is on
    EXPECT_EQ(status.publicCheck, PublicCheck::Off);
    EXPECT_FALSE(status.version.isEmpty());

    host.grab = [] { return Result<Bitmap>(Bitmap(16, 8, PixelFormat::Bgr24)); };
    cycle.toggle();
    runCycle();
    const CycleStatus after = **readCycleStatus(cycleStatusPath());
    EXPECT_EQ(after.consecutiveFailures, 0);
    EXPECT_EQ(after.lastError, QStringLiteral("the camera went away")); // the last failure stays known
    EXPECT_FALSE(after.nextCycle.isValid());                            // uploading is off
}

// A link at the status record's name, dangling into another folder, is not written through: nothing
// is created where it points, and the log says why the record is not written.
TEST_F(CycleHealthTest, TheStatusRecordIsNeverWrittenThroughALink) {
    QTemporaryDir state; // a state folder of its own, which other tests do not read meanwhile
    const QString stateBefore = std::exchange(StateDir, state.path());
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("made/by/the/link/status.json"));
    ASSERT_TRUE(QDir().mkpath(StateDir));
    ASSERT_TRUE(QFile::link(target, cycleStatusPath()));
    runCycle();
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("made"))));
    EXPECT_TRUE(QFileInfo(cycleStatusPath()).isSymLink());
    const QStringList problems = logTexts().filter(QStringLiteral("The status record cannot be written"));
    ASSERT_EQ(problems.size(), 1) << logTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(problems[0].contains(QStringLiteral("symbolic link"))) << problems[0].toStdString();
    StateDir = stateBefore;
}

// A record that cannot be read says what is wrong with it.
TEST(CycleStatusRecord, ADamagedRecordSaysWhatIsWrong) {
    const struct {
        const char* contents;
        const char* reason;
    } cases[] = {
        {"", "it is empty"}, {" \n", "it is empty"},       {"[1, 2]", "a list"},
        {"42", "at byte"},   {"{\"cycles\": ", "at byte"},
    };
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("status.json"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        test::writeFile(path, c.contents);
        const Result<std::optional<CycleStatus>> read = readCycleStatus(path);
        ASSERT_FALSE(read.ok());
        EXPECT_TRUE(read.reason().contains(QString::fromUtf8(c.reason))) << read.reason().toStdString();
        EXPECT_FALSE(read.reason().contains(QStringLiteral("no error occurred"))) << read.reason().toStdString();
    }
}

// A cycle past its limits counts as stuck (the service's watchdog then stops), and stops counting
// so once it moves on.
TEST_F(CycleHealthTest, AGrabPastItsLimitIsStuckUntilItEnds) {
    test::FakeFtpServer server;
    useServer(server.hostText());
    cycle.setStuckLimits({std::chrono::milliseconds(300), std::chrono::minutes(1)});
    std::promise<void> release;
    host.grab = [released = release.get_future().share()] {
        released.wait();
        return Result<Bitmap>(Bitmap(16, 8, PixelFormat::Bgr24));
    };
    EXPECT_FALSE(cycle.isStuck());
    cycle.runCycle();
    EXPECT_TRUE(test::processEventsUntil([&] { return cycle.isStuck(); }));
    release.set_value();
    ASSERT_TRUE(test::processEventsUntil([&] { return !host.statuses.empty(); }));
    EXPECT_FALSE(cycle.isStuck());
}

// What visitors get is fetched past every cache after each upload and compared with what was sent;
// the log tells each change once. The heartbeat follows every cycle, "/fail" after a failed one.
TEST_F(CycleHealthTest, ThePublicPictureIsCheckedAndTheHeartbeatFollowsEveryCycle) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning()) << "python3-pyftpdlib is needed (./test.sh installs it)";
    useServer(server.host());
    const QString root = QFileInfo(server.stored(QStringLiteral("kamera.jpg"))).absolutePath();
    test::PublicSite site(root);
    test::writeFile(QDir(root).filePath(QStringLiteral("stale.jpg")), "yesterday's picture");
    state.settings.upload.healthAddress = site.address(QStringLiteral("/ping/secret-id/"));
    const QString differs = QStringLiteral("The public picture is not the one uploaded");
    const QString failed = QStringLiteral("The public picture cannot be fetched");
    const QString again = QStringLiteral("The public picture is the one uploaded again");
    struct Step {
        const char* what;
        QString publicPath; // empty: no public address
        bool cameraWorks;
        PublicCheck expected;
        int differsLines, failedLines, againLines; // in the log by then
    };
    const Step steps[] = {
        {"no public address", QString(), true, PublicCheck::Off, 0, 0, 0},
        {"the upload is what visitors get", QStringLiteral("/kamera.jpg"), true, PublicCheck::Match, 0, 0, 0},
        {"the site shows another file", QStringLiteral("/stale.jpg"), true, PublicCheck::Differs, 1, 0, 0},
        {"still: told once", QStringLiteral("/stale.jpg"), true, PublicCheck::Differs, 1, 0, 0},
        {"a failed cycle leaves the check as it was", QStringLiteral("/stale.jpg"), false, PublicCheck::Differs, 1, 0,
         0},
        {"right again", QStringLiteral("/kamera.jpg"), true, PublicCheck::Match, 1, 0, 1},
        {"the address fails", QStringLiteral("/missing.jpg"), true, PublicCheck::Failed, 1, 1, 1},
        {"right again", QStringLiteral("/kamera.jpg"), true, PublicCheck::Match, 1, 1, 2},
    };
    int beats = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        state.settings.upload.publicAddress = step.publicPath.isEmpty() ? QString() : site.address(step.publicPath);
        host.grab = [works = step.cameraWorks] {
            return works ? Result<Bitmap>(Bitmap(16, 8, PixelFormat::Bgr24))
                         : Result<Bitmap>(Failure{QStringLiteral("the camera went away")});
        };
        runCycle();
        ++beats;
        // (Each step's requests end before the next cycle, which would give them up.)
        EXPECT_TRUE(test::processEventsUntil([&] {
            return cycle.status().publicCheck == step.expected &&
                   site.requests().filter(QStringLiteral("/ping/secret-id")).size() == beats &&
                   !cycle.webChecks().isBusy();
        }));
        const QStringList texts = logTexts();
        EXPECT_EQ(texts.filter(differs).size(), step.differsLines);
        EXPECT_EQ(texts.filter(failed).size(), step.failedLines);
        EXPECT_EQ(texts.filter(again).size(), step.againLines);
        EXPECT_EQ(readCycleStatus(cycleStatusPath())->value().publicCheck, step.expected);
        const QString beat = site.requests().filter(QStringLiteral("/ping/")).constLast();
        EXPECT_TRUE(beat.startsWith(step.cameraWorks ? QStringLiteral("/ping/secret-id/\t")
                                                     : QStringLiteral("/ping/secret-id/fail\t")))
            << beat.toStdString();
    }
    // Every fetch of the picture asked past the caches, with a query of its own.
    const QStringList fetches = site.requests().filter(QStringLiteral("/kamera.jpg"));
    ASSERT_FALSE(fetches.isEmpty());
    QStringList queries;
    for (const QString& fetch : fetches) {
        EXPECT_TRUE(fetch.contains(QStringLiteral("?skyloupe-check="))) << fetch.toStdString();
        EXPECT_TRUE(fetch.endsWith(QStringLiteral("\tno-cache"))) << fetch.toStdString();
        queries << fetch.section(QLatin1Char('\t'), 0, 0);
    }
    queries.removeDuplicates();
    EXPECT_EQ(queries.size(), fetches.size());
    EXPECT_TRUE(logTexts().filter(QStringLiteral("secret-id")).isEmpty()); // the heartbeat's path is its secret
}

// A heartbeat that fails is logged when it starts failing and when it answers again, not each cycle.
TEST_F(CycleHealthTest, AHeartbeatThatFailsIsToldOnceAndWhenItAnswersAgain) {
    test::FakeFtpServer server;
    useServer(server.hostText());
    QTemporaryDir root;
    test::PublicSite site(root.path());
    const auto toldAgain = [&] { return !logTexts().filter(QStringLiteral("answers again")).isEmpty(); };
    const auto toldFailing = [&] { return !logTexts().filter(QStringLiteral("did not answer")).isEmpty(); };
    for (const char* path : {"/nothing-here", "/nothing-here", "/ping/id", "/ping/id"}) {
        state.settings.upload.healthAddress = site.address(QString::fromLatin1(path));
        runCycle();
        const int asked = int(host.statuses.size());
        ASSERT_TRUE(test::processEventsUntil([&] { return site.requests().size() >= asked; }));
        // Each reply is let to end before the next cycle, which would give it up.
        ASSERT_TRUE(test::processEventsUntil([&] {
            return QString::fromLatin1(path).startsWith(QStringLiteral("/ping")) ? toldAgain() : toldFailing();
        }));
    }
    const QStringList texts = logTexts();
    ASSERT_EQ(texts.filter(QStringLiteral("The health address did not answer")).size(), 1)
        << texts.join(u'\n').toStdString();
    EXPECT_TRUE(texts.filter(QStringLiteral("did not answer"))[0].contains(QStringLiteral("HTTP 404")));
    EXPECT_EQ(texts.filter(QStringLiteral("The health address answers again")).size(), 1);
    EXPECT_TRUE(texts.filter(QStringLiteral("nothing-here")).isEmpty()); // the address's path may be its secret
}

} // namespace
} // namespace skyloupe
