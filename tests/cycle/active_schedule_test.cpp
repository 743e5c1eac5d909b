#include "core/program_state.h"
#include "cycle/active_schedule.h"
#include "cycle/recording_host.h"
#include "cycle/upload_cycle.h"
#include "transfer/ftp_connection.h"
#include "transfer/upload_support.h"

#include <QStringList>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace skyloupe {
namespace {

using test::RecordingHost;

constexpr qint32 Microdegrees = 1000000;

ActiveHours sunAt(double latitude, double longitude, qint32 schedule = ActiveHours::SunUp, qint32 offsetMinutes = 0) {
    ActiveHours hours;
    hours.sunSchedule = schedule;
    hours.latitudeMicrodegrees = qint32(latitude * Microdegrees);
    hours.longitudeMicrodegrees = qint32(longitude * Microdegrees);
    hours.sunOffsetMinutes = offsetMinutes;
    return hours;
}

QTimeZone utcPlus(int hours) {
    return QTimeZone(hours * 3600);
}

// One local day's sun, and what a second calculation or an almanac gives, to the minute.
struct SunCase {
    const char* what;
    double latitude;
    double longitude;
    int zoneHours;
    QDate date;
    const char* sunrise; // empty: none that day
    const char* sunset;
    SunDay::Kind kind = SunDay::Kind::RisesOrSets;
};

void expectSunDay(const SunCase& c) {
    SCOPED_TRACE(c.what);
    const QTimeZone zone = utcPlus(c.zoneHours);
    const SunDay day = ActiveSchedule(sunAt(c.latitude, c.longitude), zone).sunDay(c.date);
    EXPECT_EQ(day.kind, c.kind);
    const auto expectNear = [&](const std::optional<QDateTime>& found, const char* expected) {
        if (*expected == '\0') {
            EXPECT_FALSE(found.has_value()) << found->toString(Qt::ISODate).toStdString();
            return;
        }
        ASSERT_TRUE(found.has_value()) << expected;
        const QDateTime at(c.date, QTime::fromString(QString::fromLatin1(expected), QStringLiteral("HH:mm")), zone);
        EXPECT_LE(std::abs(found->secsTo(at)), 60)
            << found->toString(Qt::ISODate).toStdString() << " against " << expected;
    };
    expectNear(day.sunrise, c.sunrise);
    expectNear(day.sunset, c.sunset);
}

// Sunrise and sunset as the U.S. Naval Observatory's Astronomical Applications Department gives them
// ("Sun and Moon Data for One Day", rounded to the minute, in the zone time it names): Cape May, New
// Jersey (W74.9, N38.9), in Eastern Standard Time; Tromsø (E19.0, N69.5) in universal time + 1 h,
// through the spring to the midnight sun and its end. The polar days and nights: the sun's
// declination at the solstices against the latitudes of Tromsø and McMurdo Station (S77.85).
TEST(SunTimes, AgreeWithTheAlmanacWithinAMinute) {
    const SunCase cases[] = {
        {"Cape May, equinox", 38.9, -74.9, -5, QDate(2002, 3, 20), "06:04", "18:12"},
        {"Tromsø, April", 69.5, 19.0, 1, QDate(2014, 4, 1), "04:50", "18:49"},
        {"Tromsø, end of April", 69.5, 19.0, 1, QDate(2014, 4, 30), "02:29", "20:58"},
        {"Tromsø, last sunset before the midnight sun", 69.5, 19.0, 1, QDate(2014, 5, 17), "00:29", "23:06"},
        {"Tromsø, the midnight sun begins", 69.5, 19.0, 1, QDate(2014, 5, 18), "00:13", ""},
        {"Tromsø, the midnight sun ends", 69.5, 19.0, 1, QDate(2014, 7, 25), "", "23:20"},
        {"Tromsø, midsummer", 69.5, 19.0, 1, QDate(2014, 6, 21), "", "", SunDay::Kind::PolarDay},
        {"Tromsø, midwinter", 69.5, 19.0, 1, QDate(2014, 12, 21), "", "", SunDay::Kind::PolarNight},
        {"McMurdo, June", -77.85, 166.67, 12, QDate(2014, 6, 21), "", "", SunDay::Kind::PolarNight},
        {"McMurdo, December", -77.85, 166.67, 13, QDate(2014, 12, 21), "", "", SunDay::Kind::PolarDay},
    };
    for (const SunCase& c : cases) {
        expectSunDay(c);
    }
}

// The days around the polar turns and events close to midnight, against a second calculation that
// tests the sun's height every five seconds of the local day (Tromsø's end of the midnight sun in
// 2026 also against an independent almanac: sunset 00:38, sunrise 01:06): the first sunset after
// the midnight sun comes after midnight, soon before a sunrise, on a day whose noon has neither.
TEST(SunTimes, FindTheEventsAtThePolarTurnsAndCloseToMidnight) {
    const SunCase cases[] = {
        {"Tromsø, the last day of the midnight sun", 69.65, 18.95, 2, QDate(2026, 7, 25), "", "",
         SunDay::Kind::PolarDay},
        {"Tromsø, the first sunset after the midnight sun", 69.65, 18.95, 2, QDate(2026, 7, 26), "01:05", "00:38"},
        {"Tromsø, the day after", 69.65, 18.95, 2, QDate(2026, 7, 27), "01:29", "00:14"},
        {"Utqiaġvik, the last day of the midnight sun", 71.29, -156.79, -8, QDate(2026, 8, 1), "", "",
         SunDay::Kind::PolarDay},
        {"Utqiaġvik, the first sunset after the midnight sun", 71.29, -156.79, -8, QDate(2026, 8, 2), "03:07", "02:01"},
        {"McMurdo, the last day of the midnight sun", -77.85, 166.67, 13, QDate(2026, 2, 19), "", "",
         SunDay::Kind::PolarDay},
        {"McMurdo, the first sunset after the midnight sun", -77.85, 166.67, 13, QDate(2026, 2, 20), "02:46", "01:30"},
        {"Tromsø, the last day of the polar night", 69.65, 18.95, 1, QDate(2026, 1, 14), "", "",
         SunDay::Kind::PolarNight},
        {"Tromsø, the first sunrise after the polar night", 69.65, 18.95, 1, QDate(2026, 1, 15), "11:29", "12:19"},
        {"Tromsø, the last sunrise before the polar night", 69.65, 18.95, 1, QDate(2026, 11, 27), "11:21", "11:42"},
        {"Tromsø, the polar night begins", 69.65, 18.95, 1, QDate(2026, 11, 28), "", "", SunDay::Kind::PolarNight},
        {"the equator, the sunset of the evening before just after midnight", 0, 0, 6, QDate(2026, 3, 20), "12:04",
         "00:11"},
        {"the equator, a sunrise just after midnight", 0, 0, -6, QDate(2026, 3, 20), "00:04", "12:11"},
    };
    for (const SunCase& c : cases) {
        expectSunDay(c);
    }
}

// The stretches of one day, to the minute.
QStringList spansText(const ActiveSchedule& schedule, const QDate& date) {
    QStringList texts;
    const auto clock = [&](const QDateTime& moment) {
        const QDateTime local = moment.addSecs(30).toTimeZone(schedule.zone()); // to the nearest minute
        return local.date() > date ? QStringLiteral("24:00") : local.toString(QStringLiteral("HH:mm"));
    };
    for (const TimeSpan& span : schedule.activeSpansOn(date)) {
        texts << clock(span.start) + QLatin1Char('-') + clock(span.end);
    }
    return texts;
}

ActiveHours hoursFrom(int from, int to, qint32 days = ActiveHours::EveryDay, ActiveHours base = {}) {
    base.fromMinutes = from;
    base.toMinutes = to;
    base.days = days;
    return base;
}

constexpr qint32 Monday = 1 << 0;
constexpr qint32 Tuesday = 1 << 1;
constexpr qint32 Weekdays = 0x1F;

TEST(ActiveSchedule, GivesEachDaysActiveStretches) {
    const ActiveHours tromsoDay = sunAt(69.5, 19.0);
    const ActiveHours tromsoNight = sunAt(69.5, 19.0, ActiveHours::SunDown);
    struct Case {
        const char* what;
        ActiveHours hours;
        QDate date;        // 2014-04-01 was a Tuesday
        const char* spans; // each "HH:MM-HH:MM", apart by a space
    };
    const Case cases[] = {
        {"always", {}, QDate(2014, 4, 1), "00:00-24:00"},
        {"working hours", hoursFrom(8 * 60, 17 * 60), QDate(2014, 4, 1), "08:00-17:00"},
        {"a night window across midnight", hoursFrom(22 * 60, 6 * 60), QDate(2014, 4, 1), "00:00-06:00 22:00-24:00"},
        {"not an active day", hoursFrom(8 * 60, 17 * 60, Monday), QDate(2014, 4, 1), ""},
        {"the night of an active day reaches into the next", hoursFrom(22 * 60, 6 * 60, Monday), QDate(2014, 4, 1),
         "00:00-06:00"},
        {"a whole active day", hoursFrom(0, 0, Tuesday), QDate(2014, 4, 1), "00:00-24:00"},
        {"no day at all", hoursFrom(0, 0, 0), QDate(2014, 4, 1), ""},
        {"from sunrise to sunset", tromsoDay, QDate(2014, 4, 1), "04:50-18:49"},
        {"half an hour more at both ends", sunAt(69.5, 19.0, ActiveHours::SunUp, 30), QDate(2014, 4, 1), "04:20-19:19"},
        {"half an hour less at both ends", sunAt(69.5, 19.0, ActiveHours::SunUp, -30), QDate(2014, 4, 1),
         "05:20-18:19"},
        {"from sunset to sunrise", tromsoNight, QDate(2014, 4, 1), "00:00-04:50 18:49-24:00"},
        {"the sun and the hours together", hoursFrom(17 * 60, 20 * 60, Weekdays, tromsoDay), QDate(2014, 4, 1),
         "17:00-18:49"},
        {"polar day, by day", tromsoDay, QDate(2014, 6, 21), "00:00-24:00"},
        {"the first days of the midnight sun", sunAt(69.65, 18.96), QDate(2014, 5, 24), "00:00-24:00"},
        {"their nights", sunAt(69.65, 18.96, ActiveHours::SunDown), QDate(2014, 5, 24), ""},
        {"polar day, by night", tromsoNight, QDate(2014, 6, 21), ""},
        {"polar night, by day", tromsoDay, QDate(2014, 12, 21), ""},
        {"polar night, by night", tromsoNight, QDate(2014, 12, 21), "00:00-24:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(spansText(ActiveSchedule(c.hours, utcPlus(1)), c.date).join(QLatin1Char(' ')),
                  QLatin1String(c.spans));
    }
}

TEST(ActiveSchedule, SaysWhyItWaitsAndUntilWhen) {
    const QTimeZone zone = utcPlus(1);
    const ActiveSchedule weekdays(hoursFrom(8 * 60, 17 * 60, Weekdays), zone);
    const auto at = [&](int year, int month, int day, int hour) {
        return QDateTime(QDate(year, month, day), QTime(hour, 0), zone);
    };

    const ActiveState saturday = weekdays.stateAt(at(2014, 4, 5, 10));
    EXPECT_FALSE(saturday.isActive);
    EXPECT_EQ(saturday.reason, WaitReason::Days);
    EXPECT_EQ(saturday.nextStart, at(2014, 4, 7, 8));

    const ActiveState early = weekdays.stateAt(at(2014, 4, 7, 7));
    EXPECT_EQ(early.reason, WaitReason::Hours);
    EXPECT_EQ(early.nextStart, at(2014, 4, 7, 8));
    EXPECT_EQ(early.recheckAt, at(2014, 4, 7, 8));

    const ActiveState working = weekdays.stateAt(at(2014, 4, 7, 9));
    EXPECT_TRUE(working.isActive);
    EXPECT_EQ(working.recheckAt, at(2014, 4, 7, 17));

    const ActiveSchedule byDay(sunAt(69.5, 19.0), zone);
    const ActiveState night = byDay.stateAt(at(2014, 4, 1, 22));
    EXPECT_EQ(night.reason, WaitReason::Sun);
    EXPECT_EQ(night.nextStart, byDay.sunDay(QDate(2014, 4, 2)).sunrise);
    EXPECT_EQ(waitReasonName(night.reason), QStringLiteral("sun schedule"));

    const ActiveState polarNight = byDay.stateAt(at(2014, 12, 21, 12));
    EXPECT_FALSE(polarNight.isActive);
    EXPECT_FALSE(polarNight.nextStart.isValid()); // not within the week ahead
    EXPECT_TRUE(polarNight.recheckAt > at(2014, 12, 21, 12));
}

// The upload cycle's count over a day whose clocks change, a second at a time: it counts real
// seconds, and the active window is placed by its first wall-clock moments, so no stretch runs twice
// (the hour the clocks go back) or is lost (the hour they skip).
TEST(ActiveSchedule, ADayWithADaylightSavingChangeNeitherSkipsNorRepeatsACycle) {
    struct Case {
        const char* zone;
        QDate date;
        int from;
        int to;
        qint32 days;
        int cycles; // at one cycle in ten minutes
    };
    const Case cases[] = {
        {"Europe/Berlin", QDate(2026, 3, 29), 60, 4 * 60, ActiveHours::EveryDay, 12},              // 2 h of real time
        {"Europe/Berlin", QDate(2026, 3, 29), 2 * 60 + 15, 3 * 60 + 30, ActiveHours::EveryDay, 3}, // from 03:00
        {"Europe/Berlin", QDate(2026, 3, 29), 0, 0, 1 << 6, 138},                                  // a Sunday of 23 h
        {"Europe/Berlin", QDate(2026, 10, 25), 60, 4 * 60, ActiveHours::EveryDay, 24},             // 4 h
        {"Europe/Berlin", QDate(2026, 10, 25), 2 * 60, 2 * 60 + 30, ActiveHours::EveryDay, 3}, // the first 02:00-02:30
        {"Europe/Berlin", QDate(2026, 10, 25), 0, 0, 1 << 6, 150},                             // a Sunday of 25 h
        {"Australia/Sydney", QDate(2026, 4, 5), 60, 4 * 60, ActiveHours::EveryDay, 24},        // clocks go back
        {"Australia/Sydney", QDate(2026, 10, 4), 60, 4 * 60, ActiveHours::EveryDay, 12},       // clocks go forward
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.date.toString(Qt::ISODate).toStdString());
        test::FreshUploadState state;
        RecordingHost host; // no camera: each cycle ends at once, failed
        QObject uiContext;
        FtpConnection connection{&uiContext, host};
        UploadCycle cycle{host, connection, state.settings};
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid());
        cycle.setTimeZone(zone);
        state.settings.program.activeHours = hoursFrom(c.from, c.to, c.days);
        state.settings.upload.refreshSeconds = 600;
        const qint64 start = QDateTime(c.date, QTime(0, 0), zone).toSecsSinceEpoch() - 3600;
        const qint64 end = QDateTime(c.date.addDays(1), QTime(0, 0), zone).toSecsSinceEpoch() + 3600;
        qint64 now = start;
        cycle.setClock([&now] { return QDateTime::fromSecsSinceEpoch(now, Qt::UTC); });
        for (; now < end; ++now) {
            cycle.tick();
        }
        EXPECT_EQ(host.grabs, c.cycles);
        // An hour past the day, waiting: the countdown and the status record say why and until when.
        EXPECT_EQ(host.status.left(13), QStringLiteral("Waiting until"));
        EXPECT_EQ(cycle.status().waiting,
                  waitReasonName(c.days == ActiveHours::EveryDay ? WaitReason::Hours : WaitReason::Days));
        EXPECT_EQ(cycle.status().toJson().value(QStringLiteral("waiting")).toString(), cycle.status().waiting);
        EXPECT_TRUE(cycle.status().nextCycle.isValid());
        // Switched off while waiting, it no longer waits for the schedule.
        cycle.toggle();
        cycle.toggle();
        EXPECT_TRUE(cycle.status().waiting.isEmpty());
    }
}

} // namespace
} // namespace skyloupe
