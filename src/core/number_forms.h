#pragma once

// Stored numbers that people read and write in a form of their own: a time of day as "07:30"
// (minutes after midnight), degrees as "52.2297" (millionths of a degree), days of the week as
// "mon-fri" (bit 0 Monday ... bit 6 Sunday), a colour as "#RRGGBB" (stored as 0x00BBGGRR).

#include <QString>

#include <optional>

namespace skyloupe {

// How a stored number is written for people, and read back from what they write.
struct NumberForm {
    const char* description; // what the text is, for a refusal: "a time of day (HH:MM)"
    bool isOrdered;          // whether a refusal names the range, from the lowest to the highest
    bool takesStoredNumber;  // whether the stored number is taken too (never where it reads as the form)
    std::optional<qint32> (*parse)(const QString& text);
    QString (*print)(qint32 value);
};

std::optional<qint32> parseTimeOfDay(const QString& text); // "H:MM" or "HH:MM", 00:00 to 23:59
QString timeOfDayText(qint32 minutes);                     // "07:05"
std::optional<qint32> parseDegrees(const QString& text);   // "-33.8688", at most six decimals
QString degreesText(qint32 microdegrees);                  // "-33.8688"
// Names ("mon", "monday", any letter case), ranges ("mon-fri", "fri-mon" wraps), lists joined with
// "," or spaces; "every day" and "none" too.
std::optional<qint32> parseWeekDays(const QString& text);
QString weekDaysText(qint32 days);                      // "mon-fri,sun", "every day", "none"
std::optional<qint32> parseColour(const QString& text); // "#RRGGBB", any letter case
QString colourText(qint32 colour);                      // "#RRGGBB"

extern const NumberForm TimeOfDayForm;
extern const NumberForm DegreesForm;
extern const NumberForm WeekDaysForm;
extern const NumberForm ColourForm;

} // namespace skyloupe
