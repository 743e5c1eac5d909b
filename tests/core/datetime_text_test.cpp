/*
 * Checks that dateTimeText and timeText format a moment with the given QLocale's own formats but
 * put the requested character between hours, minutes and seconds. One parameterised test combines
 * a fixed date with each row's time, formats it with the row's locale and separator, and compares
 * the text exactly. A separate test checks the time-only text.
 */
#include "core/datetime_text.h"

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// One table row: a locale name that QLocale accepts, the time of day joined to the fixed date, the
// separator, and the exact expected text as UTF-8.
struct DateTimeCase {
    const char* locale;
    QTime time;
    QChar separator;
    const char* expected;
};

class DateTimeTextTest : public testing::TestWithParam<DateTimeCase> {};

TEST_P(DateTimeTextTest, UsesTheLocaleFormatsWithTheGivenSeparator) {
    const DateTimeCase& c = GetParam();
    const QDateTime moment(QDate(2026, 12, 3), c.time);
    // The locale name is decoded as UTF-8, and the result is turned into std::string so that a
    // mismatch prints readably in gtest's output.
    EXPECT_EQ(dateTimeText(moment, c.separator, QLocale(QString::fromUtf8(c.locale))).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Locales, DateTimeTextTest,
                         testing::Values(DateTimeCase{"pl_PL", QTime(13, 5, 9), u':', "3.12.2026 13:05:09"},
                                         DateTimeCase{"pl_PL", QTime(13, 5, 9), u'-', "3.12.2026 13-05-09"},
                                         DateTimeCase{"en_US", QTime(13, 5, 9), u':', "12/3/26 1:05:09 PM"},
                                         DateTimeCase{"en_US", QTime(13, 5, 9), u'-', "12/3/26 1-05-09 PM"},
                                         // A locale whose own separator is a full stop still gets the one asked for.
                                         DateTimeCase{"fi_FI", QTime(7, 0, 1), u':', "3.12.2026 7:00:01"},
                                         // At exactly midnight the date stands alone; a second later the time is back.
                                         DateTimeCase{"pl_PL", QTime(0, 0, 0), u':', "3.12.2026"},
                                         DateTimeCase{"en_US", QTime(0, 0, 0), u'-', "12/3/26"},
                                         DateTimeCase{"pl_PL", QTime(0, 0, 1), u':', "3.12.2026 00:00:01"}));

TEST(TimeText, HasNoTimeZone) {
    // The expected text is exactly hours, minutes and seconds in the 24-hour form, with nothing
    // after the seconds.
    EXPECT_EQ(timeText(QTime(23, 59, 58), u':', QLocale(QStringLiteral("de_DE"))), QStringLiteral("23:59:58"));
}

} // namespace
} // namespace skyloupe
