#include "cycle/active_schedule.h"

#include <algorithm>

namespace skyloupe {

namespace {

// How far around a moment the schedule looks: a window from the day before may still be open, and
// the next start may be some days off (active days).
constexpr int DaysBehind = 2;
constexpr int DaysAhead = 8;

std::vector<TimeSpan> merged(std::vector<TimeSpan> spans) {
    std::erase_if(spans, [](const TimeSpan& span) { return span.start >= span.end; });
    std::sort(spans.begin(), spans.end(), [](const TimeSpan& a, const TimeSpan& b) { return a.start < b.start; });
    std::vector<TimeSpan> joined;
    for (const TimeSpan& span : spans) {
        if (!joined.empty() && span.start <= joined.back().end) {
            joined.back().end = std::max(joined.back().end, span.end);
        } else {
            joined.push_back(span);
        }
    }
    return joined;
}

// The time in both sets of stretches, each merged.
std::vector<TimeSpan> intersected(const std::vector<TimeSpan>& first, const std::vector<TimeSpan>& second) {
    std::vector<TimeSpan> common;
    auto a = first.begin();
    auto b = second.begin();
    while (a != first.end() && b != second.end()) {
        const QDateTime start = std::max(a->start, b->start);
        const QDateTime end = std::min(a->end, b->end);
        if (start < end) {
            common.push_back({start, end});
        }
        (a->end < b->end) ? ++a : ++b;
    }
    return common;
}

// The time within `whole` outside the merged `spans`.
std::vector<TimeSpan> outside(const std::vector<TimeSpan>& spans, const TimeSpan& whole) {
    std::vector<TimeSpan> gaps;
    QDateTime start = whole.start;
    for (const TimeSpan& span : spans) {
        if (start < span.start) {
            gaps.push_back({start, span.start});
        }
        start = std::max(start, span.end);
    }
    if (start < whole.end) {
        gaps.push_back({start, whole.end});
    }
    return gaps;
}

bool contains(const TimeSpan& span, const QDateTime& moment) {
    return span.start <= moment && moment < span.end;
}

} // namespace

QString waitReasonName(WaitReason reason) {
    switch (reason) {
    case WaitReason::None:
        break;
    case WaitReason::Hours:
        return QStringLiteral("active hours");
    case WaitReason::Days:
        return QStringLiteral("active days");
    case WaitReason::Sun:
        return QStringLiteral("sun schedule");
    }
    return {};
}

QDateTime localMoment(const QDate& date, qint32 minutes, const QTimeZone& zone) {
    // The wall time read as if it were universal time; the zone's offsets around it place it.
    const QDateTime wall = QDateTime(date, QTime(0, 0), Qt::UTC).addSecs(qint64(minutes) * 60);
    const int offsetBefore = zone.offsetFromUtc(wall.addDays(-1));
    const int offsetAfter = zone.offsetFromUtc(wall.addDays(1));
    std::optional<QDateTime> first;
    for (const int offset : {offsetBefore, offsetAfter}) {
        const QDateTime moment = wall.addSecs(-offset);
        if (zone.offsetFromUtc(moment) == offset && (!first || moment < *first)) {
            first = moment;
        }
    }
    if (first) {
        return *first;
    }
    return zone.nextTransition(wall.addSecs(-std::max(offsetBefore, offsetAfter))).atUtc;
}

ActiveSchedule::ActiveSchedule(const ActiveHours& hours, const QTimeZone& zone)
    : m_hours(hours), m_zone(zone), m_place{hours.latitudeMicrodegrees / 1e6, hours.longitudeMicrodegrees / 1e6} {}

bool ActiveSchedule::isAlwaysActive() const {
    return m_hours.fromMinutes == m_hours.toMinutes &&
           (m_hours.days & ActiveHours::EveryDay) == ActiveHours::EveryDay &&
           m_hours.sunSchedule == ActiveHours::SunIgnored;
}

bool ActiveSchedule::isDayActive(const QDate& date) const {
    return (m_hours.days & (1 << (date.dayOfWeek() - 1))) != 0;
}

std::vector<TimeSpan> ActiveSchedule::hourSpans(const QDate& firstDay, const QDate& lastDay) const {
    std::vector<TimeSpan> spans;
    // A window of the day before may reach into the first day.
    for (QDate day = firstDay.addDays(-1); day <= lastDay; day = day.addDays(1)) {
        if (!isDayActive(day)) {
            continue;
        }
        const QDate endDay = m_hours.toMinutes <= m_hours.fromMinutes ? day.addDays(1) : day;
        spans.push_back(
            {localMoment(day, m_hours.fromMinutes, m_zone), localMoment(endDay, m_hours.toMinutes, m_zone)});
    }
    return merged(std::move(spans));
}

std::vector<TimeSpan> ActiveSchedule::sunSpans(const QDateTime& from, const QDateTime& to) const {
    // Between two neighbouring rises or sets the sun is up or down throughout; which, its height in
    // the middle says (so that an event lost at the edge of a polar day cannot turn the days after it
    // into night).
    std::vector<QDateTime> edges{from};
    for (const SunEvent& event : sunEvents(m_place, from, to)) {
        edges.push_back(event.at);
    }
    edges.push_back(to);
    std::vector<TimeSpan> daylight;
    for (std::size_t edge = 0; edge + 1 < edges.size(); ++edge) {
        const TimeSpan stretch{edges[edge], edges[edge + 1]};
        if (stretch.start < stretch.end &&
            isSunUp(m_place, stretch.start.addMSecs(stretch.start.msecsTo(stretch.end) / 2))) {
            daylight.push_back(stretch);
        }
    }
    daylight = merged(std::move(daylight));
    std::vector<TimeSpan> spans =
        m_hours.sunSchedule == ActiveHours::SunDown ? outside(daylight, {from, to}) : daylight;
    const qint64 offsetSeconds = qint64(m_hours.sunOffsetMinutes) * 60;
    for (TimeSpan& span : spans) {
        // A stretch cut by the edges of the time looked at is not widened there.
        span.start = span.start == from ? from : span.start.addSecs(-offsetSeconds);
        span.end = span.end == to ? to : span.end.addSecs(offsetSeconds);
    }
    return merged(std::move(spans));
}

std::vector<TimeSpan> ActiveSchedule::activeSpans(const QDate& firstDay, const QDate& lastDay) const {
    std::vector<TimeSpan> hours = hourSpans(firstDay, lastDay);
    if (m_hours.sunSchedule == ActiveHours::SunIgnored) {
        return hours;
    }
    return intersected(hours, sunSpans(localMoment(firstDay.addDays(-DaysBehind), 0, m_zone),
                                       localMoment(lastDay.addDays(DaysBehind), 0, m_zone)));
}

ActiveState ActiveSchedule::stateAt(const QDateTime& moment) const {
    const QDate today = moment.toTimeZone(m_zone).date();
    const std::vector<TimeSpan> spans = activeSpans(today.addDays(-DaysBehind), today.addDays(DaysAhead));
    ActiveState state;
    for (const TimeSpan& span : spans) {
        if (contains(span, moment)) {
            state.isActive = true;
            state.recheckAt = span.end;
            return state;
        }
        if (span.start > moment) {
            state.nextStart = span.start;
            break;
        }
    }
    state.isActive = false;
    state.recheckAt = state.nextStart.isValid() ? state.nextStart : localMoment(today.addDays(1), 0, m_zone);
    const std::vector<TimeSpan> hours = hourSpans(today, today);
    if (std::any_of(hours.begin(), hours.end(), [&](const TimeSpan& span) { return contains(span, moment); })) {
        state.reason = WaitReason::Sun;
    } else if (!isDayActive(today)) {
        state.reason = WaitReason::Days;
    } else {
        state.reason = WaitReason::Hours;
    }
    return state;
}

std::vector<TimeSpan> ActiveSchedule::activeSpansOn(const QDate& date) const {
    return intersected(activeSpans(date, date),
                       {TimeSpan{localMoment(date, 0, m_zone), localMoment(date.addDays(1), 0, m_zone)}});
}

SunDay ActiveSchedule::sunDay(const QDate& date) const {
    const QDateTime dayStart = localMoment(date, 0, m_zone);
    const QDateTime dayEnd = localMoment(date.addDays(1), 0, m_zone);
    SunDay day;
    for (const SunEvent& event : sunEvents(m_place, dayStart, dayEnd.addMSecs(-1))) {
        std::optional<QDateTime>& known = event.isRise ? day.sunrise : day.sunset;
        if (!known) {
            known = event.at.toTimeZone(m_zone);
        }
    }
    if (!day.sunrise && !day.sunset) {
        const QDateTime noon = dayStart.addSecs(dayStart.secsTo(dayEnd) / 2);
        day.kind = isSunUp(m_place, noon) ? SunDay::Kind::PolarDay : SunDay::Kind::PolarNight;
    }
    return day;
}

} // namespace skyloupe
