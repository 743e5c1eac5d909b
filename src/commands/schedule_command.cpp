/*
 * Prints, for today or one given date, the sun's rise and set (or polar day or night), then the
 * active spans of the stored schedule, all in the system's time zone. The date's form is checked
 * before its existence, so each has its own message. Wrong use returns 2, and unreadable settings
 * return 1.
 */
#include "commands/schedule_command.h"

#include "commands/command_output.h"
#include "commands/settings_commands.h"
#include "core/app_paths.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "cycle/active_schedule.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>

namespace skyloupe {

namespace {

// "HH:MM" of `moment` on `date`, to the nearest minute as almanacs give it; the next midnight is "24:00".
QString clockText(const QDateTime& moment, const QDate& date, const QTimeZone& zone) {
    // Adding 30 seconds before the seconds are dropped rounds to the nearest minute: 06:12:30
    // shows "06:13", and 06:12:29 shows "06:12". A moment that rounds into the next day, such as
    // 23:59:45, shows "24:00" rather than "00:00".
    const QDateTime local = moment.addSecs(30).toTimeZone(zone);
    return local.date() > date ? QStringLiteral("24:00") : local.toString(QStringLiteral("HH:mm"));
}

} // namespace

int runScheduleCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(2);
    QDate date = QDate::currentDate();
    QString problem;
    if (arguments.size() > 1) {
        problem = QStringLiteral("one date at most");
    } else if (arguments.size() == 1) {
        // A well-formed date that does not exist, such as 2023-02-30, leaves `date` invalid. The
        // pattern check first gives a wrongly written date its own message.
        date = QDate::fromString(arguments[0], Qt::ISODate);
        static const QRegularExpression dateForm(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
        if (!dateForm.match(arguments[0]).hasMatch()) {
            problem = QStringLiteral("\"%1\" is not a date written YYYY-MM-DD").arg(arguments[0]);
        } else if (!date.isValid()) {
            problem = QStringLiteral("the date %1 does not exist").arg(arguments[0]);
        }
    }
    if (!problem.isEmpty()) {
        printCommandError(problem);
        printCommandError(QStringLiteral("usage: skyloupe-uploader --schedule [YYYY-MM-DD]"));
        return 2;
    }
    locateProgramFolders(QCoreApplication::applicationDirPath());
    SettingsStore::setProblemReporter(printCommandError);
    Settings settings;
    try {
        // Only store errors are caught here; no frame or network work follows, so settings are the
        // only part that can fail.
        settings = loadCommandSettings(CommandNeeds::Values);
    } catch (const StoreError& error) {
        printCommandError(QString::fromUtf8(error.what()));
        return 1;
    }
    const ActiveSchedule schedule(settings.program.activeHours, QTimeZone::systemTimeZone());
    const SunDay sun = schedule.sunDay(date);
    switch (sun.kind) {
    case SunDay::Kind::PolarDay:
        std::printf("polar day\n");
        break;
    case SunDay::Kind::PolarNight:
        std::printf("polar night\n");
        break;
    case SunDay::Kind::RisesOrSets:
        // Under RisesOrSets, either moment may be missing on a day when the sun only rises or only
        // sets; only the moments present are printed.
        if (sun.sunrise) {
            std::printf("sunrise %s\n", qPrintable(clockText(*sun.sunrise, date, schedule.zone())));
        }
        if (sun.sunset) {
            std::printf("sunset %s\n", qPrintable(clockText(*sun.sunset, date, schedule.zone())));
        }
        break;
    }
    const std::vector<TimeSpan> spans = schedule.activeSpansOn(date);
    // A day with no span prints one "not active" line, so the output never ends after the sun's
    // lines alone.
    if (spans.empty()) {
        std::printf("not active\n");
    }
    for (const TimeSpan& span : spans) {
        // One line per span, for example "active 06:13-21:40". A span running to the next midnight
        // ends in "24:00".
        std::printf("active %s-%s\n", qPrintable(clockText(span.start, date, schedule.zone())),
                    qPrintable(clockText(span.end, date, schedule.zone())));
    }
    return 0;
}

} // namespace skyloupe
