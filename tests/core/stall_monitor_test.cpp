#include "core/stall_monitor.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace skyloupe {
namespace {

using namespace std::chrono_literals;

QStringList linesNamed(const QString& report, const QString& name) {
    QStringList found;
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        if (line.startsWith(name + QLatin1Char('='))) {
            found << line.mid(name.size() + 1);
        }
    }
    return found;
}

TEST(StallMonitorTest, ReportsMedianPercentileWorstAndTheStallsInTheOrderTheyCame) {
    StallMonitor monitor{QString()};
    for (int tick = 0; tick < 97; ++tick) {
        monitor.record(500us, 1000 + tick);
    }
    monitor.record(5000ms, 20000); // the worst, last
    monitor.record(20ms, 10000);
    monitor.record(30ms, 15000);
    const QString report = monitor.report();
    EXPECT_EQ(linesNamed(report, QStringLiteral("samples")), QStringList{QStringLiteral("100")});
    EXPECT_EQ(linesNamed(report, QStringLiteral("median_ms")), QStringList{QStringLiteral("0.500")});
    EXPECT_EQ(linesNamed(report, QStringLiteral("p99_ms")), QStringList{QStringLiteral("30.000")});
    EXPECT_EQ(linesNamed(report, QStringLiteral("worst_ms")), QStringList{QStringLiteral("5000.000")});
    EXPECT_EQ(linesNamed(report, QStringLiteral("stalls")), QStringList{QStringLiteral("3")});
    // From the tick before (4 ms earlier than planned, and the lateness) to the late tick.
    EXPECT_EQ(linesNamed(report, QStringLiteral("stall")),
              (QStringList{QStringLiteral("9976 10000 20.000"), QStringLiteral("14966 15000 30.000"),
                           QStringLiteral("14996 20000 5000.000")}));
}

TEST(StallMonitorTest, ListsOnlyTheWorstStallsButCountsThemAll) {
    StallMonitor monitor{QString()};
    const int count = static_cast<int>(StallMonitor::MostListedStalls) + 50;
    for (int stall = 0; stall < count; ++stall) {
        monitor.record(std::chrono::milliseconds(16 + stall), 100000 + stall * 1000);
    }
    monitor.record(15ms, 1); // not a stall
    const QString report = monitor.report();
    EXPECT_EQ(linesNamed(report, QStringLiteral("stalls")), QStringList{QString::number(count)});
    const QStringList listed = linesNamed(report, QStringLiteral("stall"));
    ASSERT_EQ(listed.size(), static_cast<qsizetype>(StallMonitor::MostListedStalls));
    EXPECT_TRUE(listed.front().endsWith(QStringLiteral(" 66.000"))) << listed.front().toStdString();
    EXPECT_TRUE(listed.back().endsWith(QStringLiteral(" %1.000").arg(16 + count - 1))) << listed.back().toStdString();
}

// The thread kept from its events for 200 ms: the report written at the end shows a stall of at
// least that long, at the time it happened.
TEST(StallMonitorTest, WritesWhatTheThreadsTimerSawWhenItEnds) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("stalls.txt"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    {
        StallMonitor monitor(path);
        QTest::qWait(100);
        std::this_thread::sleep_for(200ms);
        QTest::qWait(100);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    EXPECT_GT(linesNamed(report, QStringLiteral("samples")).value(0).toInt(), 10) << report.toStdString();
    EXPECT_GE(linesNamed(report, QStringLiteral("worst_ms")).value(0).toDouble(), 190.0) << report.toStdString();
    const QStringList stalls = linesNamed(report, QStringLiteral("stall"));
    ASSERT_FALSE(stalls.isEmpty()) << report.toStdString();
    EXPECT_GE(stalls.back().section(QLatin1Char(' '), 0, 0).toLongLong(), before);
}

} // namespace
} // namespace skyloupe
