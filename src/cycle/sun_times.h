#pragma once

#include <QDateTime>

#include <vector>

namespace skyloupe {

// A place on the earth, in degrees: north and east positive.
struct SunPlace {
    double latitude = 0;
    double longitude = 0;
};

// The sun's upper edge crossing the horizon (with the atmosphere's usual refraction, as almanacs
// give sunrise and sunset).
struct SunEvent {
    QDateTime at; // UTC
    bool isRise = false;
};

// The sunrises and sunsets at `place` from `from` to `to`, in time order.
std::vector<SunEvent> sunEvents(const SunPlace& place, const QDateTime& from, const QDateTime& to);

// Whether the sun is up at `place` at `moment`.
bool isSunUp(const SunPlace& place, const QDateTime& moment);

} // namespace skyloupe
