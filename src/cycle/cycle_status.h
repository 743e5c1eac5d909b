#pragma once

#include "core/result.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace skyloupe {

// What the check of the public picture last found: off (no public address), the picture that
// visitors get is the one uploaded, it is another, or it could not be fetched.
enum class PublicCheck { Off, Match, Differs, Failed };
QString publicCheckName(PublicCheck check); // "off", "match", "differs", "failed"

// How the upload cycle is doing, as the status record keeps it: written after every cycle, and read
// by `--status` while the program runs or after it stopped. Times not yet known are invalid.
struct CycleStatus {
    qint64 cycles = 0;              // cycles ended since the program started
    QDateTime lastFrame;            // the last frame grabbed and finished
    QDateTime lastSuccess;          // the last upload that arrived
    qint32 consecutiveFailures = 0; // cycles failed since the last upload that arrived
    QString lastError;              // why the last failed cycle failed
    QDateTime lastErrorTime;
    QDateTime nextCycle; // invalid while uploading is off
    QString waiting;     // while the schedule holds the cycle: why ("sun schedule"), until nextCycle
    PublicCheck publicCheck = PublicCheck::Off;
    QString version;
    QDateTime written;

    // The one line that tells it, for the service manager's status.
    QString summaryLine() const;
    // Every field on a line of its own, for people.
    QString text() const;
    QJsonObject toJson() const;
    static CycleStatus fromJson(const QJsonObject& json);
};

// Where the status record is kept: "status.json" in the state folder.
QString cycleStatusPath();

// Writes `status` to `path` at once: a reader sees the old record or the new one, whole. Throws
// std::runtime_error.
void writeCycleStatus(const QString& path, const CycleStatus& status);
// The record at `path`; nothing when there is none yet; a Failure when it cannot be read.
Result<std::optional<CycleStatus>> readCycleStatus(const QString& path);

} // namespace skyloupe
