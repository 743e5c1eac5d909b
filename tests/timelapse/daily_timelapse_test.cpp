#include "core/program_state.h"
#include "cycle/dated_copy.h"
#include "cycle/recording_host.h"
#include "imaging/bitmap.h"
#include "imaging/bmp_codec.h"
#include "process_events.h"
#include "test_support.h"
#include "timelapse/daily_timelapse.h"
#include "transfer/ftp_connection.h"
#include "transfer/real_ftp_server.h"
#include "transfer/upload_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// A small dated copy taken, and written, at `moment`.
void keepCopyAt(const QString& folder, const QDateTime& moment, CopyNames names = CopyNames::LocaleDateTime) {
    const QString path = datedCopyPath(folder, QStringLiteral("frame.bmp"), moment, QLocale(), names);
    writeBmpFile(path, Bitmap(32, 24, PixelFormat::Bgr24));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(moment, QFileDevice::FileModificationTime));
}

QStringList logTexts(const test::RecordingHost& host) {
    QStringList texts;
    for (const QString& line : host.log) {
        texts << line.mid(line.indexOf(QStringLiteral("] ")) + 2);
    }
    return texts;
}

// The day before's video at the set time, on its own thread, into the copies folder, published beside
// the picture on a real server; once a day, and not again by a run started later that day.
TEST(DailyTimelapse, MakesTheDayBeforesVideoOnceAtItsTimeAndPublishesIt) {
    test::FreshUploadState state;
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning()) << "python3-pyftpdlib is needed (./test.sh installs it)";
    state.settings.server = {server.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"),
                             QStringLiteral("/"), true};
    state.settings.server.safePublish = true;
    QTemporaryDir copies;
    state.settings.upload.imagesDirectory = copies.path();
    const QDate firstDay(2026, 12, 13);
    for (int picture = 0; picture < 12; ++picture) {
        // (The copies' names changed their form halfway: both are the day's copies.)
        keepCopyAt(copies.path(), QDateTime(firstDay, QTime(8, 0)).addSecs(qint64(picture) * 600),
                   picture < 6 ? CopyNames::LocaleDateTime : CopyNames::Sortable);
    }
    for (int picture = 0; picture < 3; ++picture) {
        keepCopyAt(copies.path(), QDateTime(firstDay.addDays(1), QTime(9, 0)).addSecs(qint64(picture) * 600));
    }
    keepCopyAt(copies.path(), QDateTime(firstDay.addDays(-1), QTime(12, 0)));
    state.settings.program.dailyTimelapse = {true, 5, true};

    test::RecordingHost host;
    QObject uiContext;
    FtpConnection connection{&uiContext, host};
    QDateTime now(firstDay.addDays(1), QTime(0, 4));
    {
        DailyTimelapseMaker maker(connection, host, state.settings);
        maker.setClock([&now] { return now; });
        maker.check();
        EXPECT_FALSE(maker.isBusy()); // not yet its time

        now = QDateTime(firstDay.addDays(1), QTime(0, 5));
        maker.check();
        ASSERT_TRUE(maker.isBusy());
        ASSERT_TRUE(test::processEventsUntil([&] { return !maker.isBusy(); }, 60000));
        const QString video = QDir(copies.path()).filePath(QStringLiteral("timelapse-2026-12-13.mp4"));
        ASSERT_TRUE(QFileInfo::exists(video)) << logTexts(host).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(test::readFile(server.stored(QStringLiteral("kamera.mp4"))), test::readFile(video));
        EXPECT_TRUE(
            logTexts(host).contains(QStringLiteral("Time-lapse video written: timelapse-2026-12-13.mp4 (12 pictures)")))
            << logTexts(host).join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(logTexts(host).filter(QStringLiteral("Time-lapse video published: kamera.mp4 (226")).size() == 1)
            << logTexts(host).join(QLatin1Char('\n')).toStdString();

        now = QDateTime(firstDay.addDays(1), QTime(23, 59));
        maker.check();
        EXPECT_FALSE(maker.isBusy()); // once a day
    }
    const qsizetype linesBefore = host.log.size();
    {
        // A run started later that day finds the video there and leaves it.
        DailyTimelapseMaker restarted(connection, host, state.settings);
        restarted.setClock([&now] { return now; });
        restarted.check();
        EXPECT_FALSE(restarted.isBusy());
        EXPECT_EQ(host.log.size(), linesBefore);

        // The next day's video holds that day's copies only.
        now = QDateTime(firstDay.addDays(2), QTime(0, 6));
        restarted.check();
        ASSERT_TRUE(test::processEventsUntil([&] { return !restarted.isBusy(); }, 60000));
        EXPECT_TRUE(
            logTexts(host).contains(QStringLiteral("Time-lapse video written: timelapse-2026-12-14.mp4 (3 pictures)")))
            << logTexts(host).join(QLatin1Char('\n')).toStdString();
    }
    // The videos count for the copies' limits as the copies do: three days on, with a limit of a day,
    // both go (the test's copies, which the program did not write, stay).
    const qsizetype filesBefore = QDir(copies.path()).entryList(QDir::Files).size();
    const CopiesRemoved removed =
        WrittenCopies().keepWithin(copies.path(), {1, 0}, QDateTime::currentDateTime().addDays(3));
    EXPECT_EQ(removed.count, 2) << removed.problem.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(copies.path()).filePath(QStringLiteral("timelapse-2026-12-13.mp4"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(copies.path()).filePath(QStringLiteral("timelapse-2026-12-14.mp4"))));
    EXPECT_EQ(QDir(copies.path()).entryList(QDir::Files).size(), filesBefore - 2);

    // With no folder for the copies there is nothing to make a video of, and the log says so once.
    state.settings.upload.imagesDirectory.clear();
    DailyTimelapseMaker withoutCopies(connection, host, state.settings);
    withoutCopies.setClock([&now] { return now; });
    withoutCopies.check();
    withoutCopies.check();
    EXPECT_EQ(logTexts(host).filter(QStringLiteral("no folder for the copies is set")).size(), 1);
    state.settings.program.dailyTimelapse = {};
}

} // namespace
} // namespace skyloupe
