/*
 * Formats the camera event lines shared by the status line and the log; noPictureLine puts the
 * reason in parentheses after the text uiText gives for ERR_SaveImage.
 */
#include "station/camera_keeping.h"

#include "core/program_state.h"

namespace skyloupe {

QString cameraStoppedLine(const QString& cameraName, const QString& reason) {
    // With name "Cam" and reason "timeout" this gives "Cam stopped: timeout".
    return QStringLiteral("%1 stopped: %2").arg(cameraName, reason);
}

QString cameraReopeningLine(const QString& cameraName, const QString& reason) {
    return QStringLiteral("%1 stopped: %2; opening it again").arg(cameraName, reason);
}

QString cameraBackLine(const QString& cameraName) {
    return QStringLiteral("%1 sends pictures again").arg(cameraName);
}

QString noPictureLine(const QString& reason) {
    return uiText(QStringLiteral("ERR_SaveImage")) + QStringLiteral(" (") + reason + QLatin1Char(')');
}

} // namespace skyloupe
