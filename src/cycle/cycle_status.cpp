#include "cycle/cycle_status.h"

#include "core/file_reading.h"
#include "core/program_state.h"
#include "cycle/state_file.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonValue>

#include <array>
#include <utility>

namespace skyloupe {

namespace {

constexpr std::array PublicCheckNames{std::pair{PublicCheck::Off, "off"}, std::pair{PublicCheck::Match, "match"},
                                      std::pair{PublicCheck::Differs, "differs"},
                                      std::pair{PublicCheck::Failed, "failed"}};

// A time with its offset from UTC, so that a reader elsewhere knows which moment it is.
QJsonValue timeValue(const QDateTime& moment) {
    if (!moment.isValid()) {
        return QJsonValue::Null;
    }
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODate);
}

QDateTime timeOf(const QJsonValue& value) {
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODate).toLocalTime() : QDateTime();
}

QString shownTime(const QDateTime& moment, const QString& never) {
    return moment.isValid() ? moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : never;
}

} // namespace

QString publicCheckName(PublicCheck check) {
    for (const auto& [value, name] : PublicCheckNames) {
        if (value == check) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("off");
}

QString CycleStatus::summaryLine() const {
    QString line = consecutiveFailures == 0
                       ? QStringLiteral("Last upload %1").arg(shownTime(lastSuccess, QStringLiteral("none yet")))
                       : QStringLiteral("%1 failed cycles in a row: %2").arg(consecutiveFailures).arg(lastError);
    if (publicCheck == PublicCheck::Differs || publicCheck == PublicCheck::Failed) {
        line += QStringLiteral("; public picture %1").arg(publicCheckName(publicCheck));
    }
    if (!waiting.isEmpty()) {
        line += QStringLiteral("; waiting (%1)").arg(waiting);
    }
    if (nextCycle.isValid()) {
        line += QStringLiteral("; next cycle %1").arg(nextCycle.toString(QStringLiteral("HH:mm:ss")));
    }
    return line;
}

QString CycleStatus::text() const {
    QString text;
    const auto add = [&text](const char* label, const QString& value) {
        text += QStringLiteral("%1 %2\n").arg(QString::fromLatin1(label), -22).arg(value);
    };
    add("Last frame grabbed:", shownTime(lastFrame, QStringLiteral("none yet")));
    add("Last upload arrived:", shownTime(lastSuccess, QStringLiteral("none yet")));
    add("Failures in a row:", QString::number(consecutiveFailures));
    add("Last failure:", lastError.isEmpty()
                             ? QStringLiteral("none")
                             : QStringLiteral("%1 (%2)").arg(lastError, shownTime(lastErrorTime, QString())));
    add("Next cycle:", shownTime(nextCycle, waiting.isEmpty() ? QStringLiteral("none (uploading is off)")
                                                              : QStringLiteral("not within a week")));
    if (!waiting.isEmpty()) {
        add("Waiting for:", waiting);
    }
    add("Public picture:", publicCheckName(publicCheck));
    add("Cycles since start:", QString::number(cycles));
    add("Version:", version);
    add("Written:", shownTime(written, QString()));
    return text;
}

QJsonObject CycleStatus::toJson() const {
    return QJsonObject{
        {QStringLiteral("cycles"), cycles},
        {QStringLiteral("last_frame"), timeValue(lastFrame)},
        {QStringLiteral("last_success"), timeValue(lastSuccess)},
        {QStringLiteral("consecutive_failures"), consecutiveFailures},
        {QStringLiteral("last_error"), lastError.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(lastError)},
        {QStringLiteral("last_error_time"), timeValue(lastErrorTime)},
        {QStringLiteral("next_cycle"), timeValue(nextCycle)},
        {QStringLiteral("waiting"), waiting.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(waiting)},
        {QStringLiteral("public_check"), publicCheckName(publicCheck)},
        {QStringLiteral("version"), version},
        {QStringLiteral("written"), timeValue(written)},
    };
}

CycleStatus CycleStatus::fromJson(const QJsonObject& json) {
    CycleStatus status;
    status.cycles = json.value(QStringLiteral("cycles")).toInteger();
    status.lastFrame = timeOf(json.value(QStringLiteral("last_frame")));
    status.lastSuccess = timeOf(json.value(QStringLiteral("last_success")));
    status.consecutiveFailures = json.value(QStringLiteral("consecutive_failures")).toInt();
    status.lastError = json.value(QStringLiteral("last_error")).toString();
    status.lastErrorTime = timeOf(json.value(QStringLiteral("last_error_time")));
    status.nextCycle = timeOf(json.value(QStringLiteral("next_cycle")));
    status.waiting = json.value(QStringLiteral("waiting")).toString();
    const QString check = json.value(QStringLiteral("public_check")).toString();
    for (const auto& [value, name] : PublicCheckNames) {
        if (check == QLatin1String(name)) {
            status.publicCheck = value;
        }
    }
    status.version = json.value(QStringLiteral("version")).toString();
    status.written = timeOf(json.value(QStringLiteral("written")));
    return status;
}

QString cycleStatusPath() {
    return QDir(StateDir).filePath(QStringLiteral("status.json"));
}

void writeCycleStatus(const QString& path, const CycleStatus& status) {
    writeStateFile(path, QJsonDocument(status.toJson()).toJson(QJsonDocument::Indented), FilePermissions::Ordinary,
                   FileDurability::Replace);
}

Result<std::optional<CycleStatus>> readCycleStatus(const QString& path) {
    constexpr qint64 MaximumBytes = qint64(64) * 1024;
    const FileContents file = readRegularFile(path, MaximumBytes);
    if (file.status == FileContents::Status::Missing) {
        return std::optional<CycleStatus>();
    }
    if (file.status != FileContents::Status::Read) {
        return Failure{QStringLiteral("the status record \"%1\" cannot be read: %2").arg(path, file.problem)};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
    if (!document.isObject()) {
        QString why;
        if (file.bytes.trimmed().isEmpty()) {
            why = QStringLiteral("it is empty");
        } else if (error.error != QJsonParseError::NoError) {
            why = QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset);
        } else {
            why = QStringLiteral("it holds no record (a JSON object), but %1")
                      .arg(document.isArray() ? QStringLiteral("a list") : QStringLiteral("a single value"));
        }
        return Failure{QStringLiteral("the status record \"%1\" is damaged: %2").arg(path, why)};
    }
    return std::optional(CycleStatus::fromJson(document.object()));
}

} // namespace skyloupe
