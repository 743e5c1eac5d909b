#include "core/app_paths.h"
#include "core/zmienne.h"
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

} // namespace
} // namespace skyloupe
