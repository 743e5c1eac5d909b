#include "core/app_paths.h"
#include "core/program_state.h"
#include "cycle/transfer_log.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// One owner of the log file per process: the modes without windows append to it, the windowed
// program leaves it to its view. Either way every line is announced and the newest are kept.
TEST(TransferLog, AnnouncesEveryLineKeepsTheNewestAndWritesTheFileOnlyWhenItOwnsIt) {
    QTemporaryDir dir;
    const QString savedPath = TransferLogPath;
    TransferLogPath = dir.filePath(QStringLiteral("logs.txt"));
    for (const TransferLog::FilePolicy policy :
         {TransferLog::FilePolicy::KeptByView, TransferLog::FilePolicy::Appended}) {
        const bool appends = policy == TransferLog::FilePolicy::Appended;
        QFile::remove(TransferLogPath);
        TransferLog log(policy);
        QStringList announced;
        QObject::connect(&log, &TransferLog::lineAdded, [&](const QString& line) { announced << line; });
        QStringList lines;
        for (qsizetype i = 0; i < TransferLog::RecentLineCount + 5; ++i) {
            lines << QStringLiteral("[13 Dec 2026 12:00:00] line %1").arg(i);
            log.append(lines.last());
        }
        EXPECT_EQ(announced, lines) << appends;
        EXPECT_EQ(log.recentLines(), lines.mid(5)) << appends;
        EXPECT_EQ(QFile::exists(TransferLogPath), appends);
        if (appends) {
            EXPECT_EQ(test::readFile(TransferLogPath), (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        }
    }
    TransferLogPath = savedPath;
}

// A long outage takes a few lines: the failed cycles that say again what an earlier failed cycle of
// the run said (times aside) are counted, and the count is written when something else happens.
TEST(TransferLog, RepeatedFailedCyclesAreCountedInsteadOfWritten) {
    // Each cycle: its lines' texts and whether it failed. "R" is the reconnect that every second
    // failed upload adds, so that the failure alternates between two forms.
    struct Cycle {
        QStringList lines;
        bool failed;
        bool isCycle = true; // else lines of something else: a connection test
    };
    const auto down =
        Cycle{{QStringLiteral("No connection (refused)"), QStringLiteral("Upload failed (refused)")}, true};
    const auto downReconnecting =
        Cycle{{QStringLiteral("No connection (refused)"), QStringLiteral("Upload failed (refused)"),
               QStringLiteral("R No connection (refused)")},
              true};
    const auto up = Cycle{{QStringLiteral("Picture uploaded (226)")}, false};
    const auto cameraGone = Cycle{{QStringLiteral("No picture (gone)")}, true};
    const auto connectionTest = Cycle{{QStringLiteral("No connection (refused)")}, false, false};
    const auto halfway =
        Cycle{{QStringLiteral("No connection (refused)"), QStringLiteral("Upload failed (timed out)")}, true};
    struct Case {
        const char* what;
        std::vector<Cycle> cycles;
        QStringList written;
    };
    const QString more2 = QStringLiteral("\u2026 2 more times");
    const Case cases[] = {
        {"successes are all written", {up, up}, {up.lines + up.lines}},
        {"an outage of five cycles that alternate between two forms, then a success",
         {down, downReconnecting, down, downReconnecting, down, up},
         {down.lines + downReconnecting.lines + QStringList{QStringLiteral("\u2026 3 more times")} + up.lines}},
        {"a repeat that turns out another failure halfway: the lines held back are written",
         {down, down, down, halfway},
         {down.lines + QStringList{more2} + halfway.lines}},
        {"another failure ends the run; its own repeats count afresh",
         {down, down, cameraGone, cameraGone, cameraGone},
         {down.lines + QStringList{QStringLiteral("\u2026 once more")} + cameraGone.lines + QStringList{more2}}},
        {"a failure after a success is written again", {down, up, down}, {down.lines + up.lines + down.lines}},
        {"a line of something else, though it reads as a cycle's, is written at once and ends the run",
         {down, down, connectionTest, down},
         {down.lines + QStringList{QStringLiteral("\u2026 once more")} + connectionTest.lines + down.lines}},
        {"1,799 repeats", std::vector<Cycle>(1800, down), {down.lines}},
    };
    setLanguageFile(nullptr); // the built-in text
    for (const Case& c : cases) {
        QStringList written;
        {
            TransferLog log(TransferLog::FilePolicy::KeptByView);
            QObject::connect(&log, &TransferLog::lineAdded,
                             [&](const QString& line) { written << line.mid(line.indexOf(QStringLiteral("] ")) + 2); });
            int second = 0;
            for (const Cycle& cycle : c.cycles) {
                if (cycle.isCycle) {
                    log.cycleStarted();
                }
                for (const QString& line : cycle.lines) {
                    log.append(QStringLiteral("[13 Dec 2026 12:%1] %2").arg(second++ % 60).arg(line));
                }
                if (cycle.isCycle) {
                    log.cycleEnded(cycle.failed);
                }
            }
            if (c.cycles.size() == 1800) {
                EXPECT_EQ(written, c.written) << c.what;
                written.clear();
            }
        } // the end of the program says what it counted
        if (c.cycles.size() == 1800) {
            EXPECT_EQ(written, QStringList{QStringLiteral("\u2026 1,799 more times")}) << c.what;
        } else {
            EXPECT_EQ(written, c.written) << c.what;
        }
    }
}

// An outage that lasts is counted in the log every hour, so that an end of the program without a
// goodbye (a watchdog, a power cut) loses at most an hour of the count.
TEST(TransferLog, ALongRepetitionIsCountedEveryHour) {
    setLanguageFile(nullptr);
    QStringList written;
    TransferLog log(TransferLog::FilePolicy::KeptByView);
    QDateTime now(QDate(2026, 12, 13), QTime(12, 0));
    log.setClock([&now] { return now; });
    QObject::connect(&log, &TransferLog::lineAdded,
                     [&](const QString& line) { written << line.mid(line.indexOf(QStringLiteral("] ")) + 2); });
    for (int minute = 0; minute < 150; ++minute) {
        now = QDateTime(QDate(2026, 12, 13), QTime(12, 0)).addSecs(qint64(minute) * 60);
        log.cycleStarted();
        log.append(QStringLiteral("[x] Upload failed (refused)"));
        log.cycleEnded(true);
    }
    EXPECT_EQ(written, (QStringList{QStringLiteral("Upload failed (refused)"), QStringLiteral("\u2026 60 more times"),
                                    QStringLiteral("\u2026 60 more times")}));
}

} // namespace
} // namespace skyloupe
