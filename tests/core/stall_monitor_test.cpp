#include "core/stall_monitor.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(
        linesNamed(report, QStringLiteral("stall")),
        (QStringList{QStringLiteral("9976 10000 20.000 0.000 0.000"), QStringLiteral("14966 15000 30.000 0.000 0.000"),
                     QStringLiteral("14996 20000 5000.000 0.000 0.000")}));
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
    EXPECT_EQ(listed.front().section(QLatin1Char(' '), 2, 2), QStringLiteral("66.000"));
    EXPECT_EQ(listed.back().section(QLatin1Char(' '), 2, 2), QStringLiteral("%1.000").arg(16 + count - 1));
}

// The thread kept from its events for 200 ms, asleep and then busy: the report written at the end
// shows two stalls of at least that long, at the time they happened, and which one kept it busy.
TEST(StallMonitorTest, WritesWhatTheThreadsTimerSawWhenItEnds) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("stalls.txt"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    {
        StallMonitor monitor(path);
        QTest::qWait(100);
        std::this_thread::sleep_for(200ms);
        QTest::qWait(100);
        for (const auto busyUntil = std::chrono::steady_clock::now() + 200ms;
             std::chrono::steady_clock::now() < busyUntil;) {
        }
        QTest::qWait(100);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    EXPECT_GT(linesNamed(report, QStringLiteral("samples")).value(0).toInt(), 10) << report.toStdString();
    EXPECT_GE(linesNamed(report, QStringLiteral("worst_ms")).value(0).toDouble(), 190.0) << report.toStdString();
    const QStringList stalls = linesNamed(report, QStringLiteral("stall"));
    const auto field = [](const QString& stall, int index) { return stall.section(QLatin1Char(' '), index, index); };
    const auto ofAtLeast190Ms = [&](const QString& stall) { return field(stall, 2).toDouble() >= 190.0; };
    ASSERT_EQ(std::ranges::count_if(stalls, ofAtLeast190Ms), 2) << report.toStdString();
    const QString asleep = *std::ranges::find_if(stalls, ofAtLeast190Ms);
    const QString busy = *std::ranges::find_if(stalls.crbegin(), stalls.crend(), ofAtLeast190Ms);
    EXPECT_GE(field(asleep, 0).toLongLong(), before);
    EXPECT_LT(field(asleep, 3).toDouble(), 100.0) << asleep.toStdString(); // running
    // (Busy: running, or ready to run on a loaded machine.)
    EXPECT_GE(field(busy, 3).toDouble() + field(busy, 4).toDouble(), 150.0) << busy.toStdString();
}

} // namespace
} // namespace skyloupe
