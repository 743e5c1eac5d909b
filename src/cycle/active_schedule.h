#pragma once

#include "core/program_state.h"
#include "cycle/sun_times.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace skyloupe {

// A stretch of time from `start` up to, not including, `end`.
struct TimeSpan {
    QDateTime start;
    QDateTime end;
    bool operator==(const TimeSpan&) const = default;
};

// Why the cycle waits.
enum class WaitReason { None, Hours, Days, Sun };
// "active hours", "active days", "sun schedule": the settings that hold the cycle, as the status names them.
QString waitReasonName(WaitReason reason);

// The schedule at one moment: whether the cycle runs, when that may change, and, while it waits, why
// and when it runs again (invalid when not within the week ahead, as in a polar night).
struct ActiveState {
    bool isActive = true;
    QDateTime recheckAt; // the state holds at least until then
    WaitReason reason = WaitReason::None;
    QDateTime nextStart;
};

// What the sun does on one local day at the schedule's place.
struct SunDay {
    enum class Kind { RisesOrSets, PolarDay, PolarNight } kind = Kind::RisesOrSets;
    std::optional<QDateTime> sunrise;
    std::optional<QDateTime> sunset;
};

// When the cycle counts and uploads, from the active hours, days and the sun at a place, in local
// time of `zone`. A wall time is read as its first moment: a window that ends at 02:30 on the night
// the clocks go back ends at the first 02:30, and a time the clocks skip is the moment they jump to,
// so a day with a daylight-saving change neither repeats nor skips a stretch of time. Days with
// neither a sunrise nor a sunset are polar days (the sun is up all day) or polar nights (down all day).
class ActiveSchedule {
public:
    ActiveSchedule(const ActiveHours& hours, const QTimeZone& zone);

    // Whether the schedule lets everything run always (hours equal, every day, no sun schedule).
    bool isAlwaysActive() const;
    ActiveState stateAt(const QDateTime& moment) const;
    // The active stretches of the local day `date`, cut at its midnights.
    std::vector<TimeSpan> activeSpansOn(const QDate& date) const;
    SunDay sunDay(const QDate& date) const;

    const ActiveHours& hours() const { return m_hours; }
    const QTimeZone& zone() const { return m_zone; }

private:
    std::vector<TimeSpan> activeSpans(const QDate& firstDay, const QDate& lastDay) const;
    std::vector<TimeSpan> hourSpans(const QDate& firstDay, const QDate& lastDay) const;
    std::vector<TimeSpan> sunSpans(const QDateTime& from, const QDateTime& to) const;
    bool isDayActive(const QDate& date) const;

    ActiveHours m_hours;
    QTimeZone m_zone;
    SunPlace m_place;
};

// The first moment the clocks of `zone` show `minutes` after midnight on `date`, or the moment they
// jump to when they skip it.
QDateTime localMoment(const QDate& date, qint32 minutes, const QTimeZone& zone);

} // namespace skyloupe
