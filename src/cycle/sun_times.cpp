#include "cycle/sun_times.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skyloupe {

namespace {

// The sun's place from the low-precision formulas of Meeus's "Astronomical Algorithms" (chapters 25
// and 28, as NOAA's solar calculator uses them): good to a fraction of a minute of time for sunrise
// and sunset between the polar circles, and to about a minute beyond them.

constexpr double UnixEpochJulianDay = 2440587.5;
constexpr double J2000JulianDay = 2451545.0;
constexpr double MinutesPerDay = 1440.0;
// The zenith distance of the sun's centre at sunrise and sunset: 90° plus the refraction at the
// horizon (34') and the sun's radius (16').
constexpr double HorizonZenithDegrees = 90.833;

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

double degrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

double julianDay(const QDateTime& moment) {
    return UnixEpochJulianDay + double(moment.toMSecsSinceEpoch()) / (MinutesPerDay * 60000.0);
}

QDateTime fromJulianDay(double day) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((day - UnixEpochJulianDay) * MinutesPerDay * 60000.0)),
                                          Qt::UTC);
}

struct SunPosition {
    double declinationDegrees;
    double equationOfTimeMinutes; // apparent minus mean solar time
};

SunPosition sunPosition(double julianDay) {
    const double t = (julianDay - J2000JulianDay) / 36525.0; // Julian centuries
    const double meanLongitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double meanAnomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double centre = std::sin(radians(meanAnomaly)) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                          std::sin(radians(2 * meanAnomaly)) * (0.019993 - 0.000101 * t) +
                          std::sin(radians(3 * meanAnomaly)) * 0.000289;
    const double node = 125.04 - 1934.136 * t;
    const double apparentLongitude = meanLongitude + centre - 0.00569 - 0.00478 * std::sin(radians(node));
    const double meanObliquity = 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
    const double obliquity = meanObliquity + 0.00256 * std::cos(radians(node));
    const double declination = degrees(std::asin(std::sin(radians(obliquity)) * std::sin(radians(apparentLongitude))));
    const double y = std::pow(std::tan(radians(obliquity / 2)), 2);
    const double l0 = radians(meanLongitude);
    const double m = radians(meanAnomaly);
    const double equation = y * std::sin(2 * l0) - 2 * eccentricity * std::sin(m) +
                            4 * eccentricity * y * std::sin(m) * std::cos(2 * l0) - 0.5 * y * y * std::sin(4 * l0) -
                            1.25 * eccentricity * eccentricity * std::sin(2 * m);
    return {declination, 4 * degrees(equation)};
}

// How far the sun's upper edge is above the horizon at the Julian day `day`, as the cosine of its
// zenith distance less that of the horizon: positive while the sun is up.
double sunHeight(const SunPlace& place, double day) {
    const SunPosition sun = sunPosition(day);
    const double minutesOfDay = (day - (std::floor(day - 0.5) + 0.5)) * MinutesPerDay;
    const double trueSolarMinutes = minutesOfDay + sun.equationOfTimeMinutes + 4.0 * place.longitude;
    const double hourAngle = trueSolarMinutes / 4.0 - 180.0;
    const double zenithCosine =
        std::sin(radians(place.latitude)) * std::sin(radians(sun.declinationDegrees)) +
        std::cos(radians(place.latitude)) * std::cos(radians(sun.declinationDegrees)) * std::cos(radians(hourAngle));
    return zenithCosine - std::cos(radians(HorizonZenithDegrees));
}

// The sun's noon at `place` in the universal day starting at `dayStart` (a Julian day at 0h): its
// highest point; half a day on, its lowest.
double sunNoon(const SunPlace& place, double dayStart) {
    double minutes = 720.0 - 4.0 * place.longitude;
    for (int step = 0; step < 2; ++step) { // the equation of time at the noon found
        minutes = 720.0 - 4.0 * place.longitude - sunPosition(dayStart + minutes / MinutesPerDay).equationOfTimeMinutes;
    }
    return dayStart + minutes / MinutesPerDay;
}

} // namespace

std::vector<SunEvent> sunEvents(const SunPlace& place, const QDateTime& from, const QDateTime& to) {
    std::vector<SunEvent> events;
    // Between the sun's highest and lowest points its height only rises or only falls, so each such
    // half day holds at most one sunrise or sunset, found by halving the half day until it is known
    // to a tenth of a second. An event close to midnight, or the first after a polar day or night,
    // whose day may have none at its noon, is found as any other. The half days are the same
    // whatever the span asked for, so an event is the same moment in every answer that holds it.
    const double start = julianDay(from);
    const double end = julianDay(to);
    if (!(start <= end)) {
        return events;
    }
    std::vector<double> turns;
    for (double day = std::floor(start - 0.5) + 0.5 - 1.0; day <= end + 1.0; day += 1.0) {
        const double noon = sunNoon(place, day);
        turns.push_back(noon - 0.5);
        turns.push_back(noon);
    }
    for (std::size_t i = 1; i < turns.size(); ++i) {
        double low = turns[i - 1];
        double high = turns[i];
        const bool isUpAtLow = sunHeight(place, low) > 0;
        if (high < start || low > end || isUpAtLow == (sunHeight(place, high) > 0)) {
            continue;
        }
        constexpr double Precision = 0.1 / (MinutesPerDay * 60.0);
        while (high - low > Precision) {
            const double middle = (low + high) / 2;
            ((sunHeight(place, middle) > 0) == isUpAtLow ? low : high) = middle;
        }
        const SunEvent event{fromJulianDay(high), !isUpAtLow};
        if (event.at >= from && event.at <= to) {
            events.push_back(event);
        }
    }
    return events;
}

bool isSunUp(const SunPlace& place, const QDateTime& moment) {
    return sunHeight(place, julianDay(moment)) > 0;
}

} // namespace skyloupe
