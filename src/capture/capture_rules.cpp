/*
 * Holds the arithmetic and lookups behind the capture control: rounding, preview rate and
 * interval, the live picture's size inside its control, and the driver list's lines and stored
 * index. The stored index is read from the settings store and, when a device id was stored with
 * it, replaced by that device's present index in the list, so a stored choice follows its camera
 * when cameras are reordered.
 */
#include "capture/capture_rules.h"

#include "core/settings_store.h"
#include "core/settings_table.h"

#include <algorithm>
#include <cmath>

namespace skyloupe {

qint64 roundHalfEven(double value) {
    return static_cast<qint64>(std::nearbyint(value)); // the default rounding mode: to nearest, ties to even
}

quint16 clampedPreviewRate(int framesPerSecond) {
    return static_cast<quint16>(std::clamp(framesPerSecond, 1, 30));
}

int previewIntervalMs(quint16 framesPerSecond) {
    // Example: a stored rate of 0 is clamped to 1, giving 1000 ms; 7 gives 1000 / 7 = 142.857, so
    // 143 ms; 30 gives 33.33, so 33 ms.
    return static_cast<int>(roundHalfEven(1000.0 / clampedPreviewRate(framesPerSecond)));
}

QSize captureWindowSize(QSize control, QSize picture, bool scaleToWindow, bool keepProportions) {
    if (!scaleToWindow) {
        return picture;
    }
    if (!keepProportions || picture.width() <= 0 || picture.height() <= 0 || control.height() <= 0) {
        return control;
    }
    const float controlRatio = float(control.width()) / float(control.height());
    const float pictureRatio = float(picture.width()) / float(picture.height());
    // A control wider than the picture's proportions is filled in height: for a 400x200 control
    // and a 4:3 picture, 200 * 1.333 = 266.67 rounds to 267, giving 267x200.
    if (controlRatio > pictureRatio) {
        return QSize(int(roundHalfEven(double(float(control.height()) * pictureRatio))), control.height());
    }
    return QSize(control.width(), int(roundHalfEven(double(float(control.width()) / pictureRatio))));
}

int resolveDriverIndex(const CaptureDeviceList& list, int storedIndex, const QString& stableId) {
    // With an id, the stored index is ignored; without one it is returned unchecked, and driverAt
    // later gives nothing when it lies outside the list.
    return stableId.isEmpty() ? storedIndex : list.indexOf(stableId);
}

std::optional<int> storedDriverIndex(const CaptureDeviceList& list, const SettingsStore& store) {
    if (!store.valueExists(DriverValueName)) {
        return std::nullopt;
    }
    const int index = store.readInteger(DriverValueName);
    // Cameras change indexes when they are plugged in another order: follow the device itself.
    const QString stableId = store.valueExists(DriverIdValueName) ? store.readString(DriverIdValueName) : QString();
    return resolveDriverIndex(list, index, stableId);
}

std::optional<CaptureDriver> storedCaptureDriver(const CaptureDeviceList& list, const SettingsStore& store) {
    const std::optional<int> index = storedDriverIndex(list, store);
    if (!index) {
        return std::nullopt;
    }
    return list.driverAt(*index);
}

QStringList driverNames(const CaptureDeviceList& list) {
    QStringList lines;
    for (const CaptureDriver& driver : list.drivers()) {
        lines << driver.listLine();
    }
    return lines;
}

} // namespace skyloupe
