#include "capture/capture_rules.h"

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
    if (controlRatio > pictureRatio) {
        return QSize(int(roundHalfEven(double(float(control.height()) * pictureRatio))), control.height());
    }
    return QSize(control.width(), int(roundHalfEven(double(float(control.width()) / pictureRatio))));
}

std::optional<CaptureDriver> SystemDriverCatalog::driverAt(int index) {
    if (index == 0 || !m_listed) {
        m_drivers = findCaptureDrivers();
        m_listed = true;
    }
    if (index < 0 || index >= int(m_drivers.size())) {
        return std::nullopt;
    }
    return m_drivers[std::size_t(index)];
}

int resolveDriverIndex(CaptureDriverCatalog& catalog, int storedIndex, const QString& stableId) {
    if (stableId.isEmpty()) {
        return storedIndex;
    }
    if (const std::optional<CaptureDriver> stored = catalog.driverAt(storedIndex); stored && stored->stableId == stableId) {
        return storedIndex;
    }
    for (int index = 0; index < MaxCaptureDrivers; ++index) {
        if (const std::optional<CaptureDriver> driver = catalog.driverAt(index); driver && driver->stableId == stableId) {
            return index;
        }
    }
    return -1;
}

QStringList GetDriverList(CaptureDriverCatalog& catalog) {
    QStringList lines;
    for (int index = 0; index < MaxCaptureDrivers; ++index) {
        const std::optional<CaptureDriver> driver = catalog.driverAt(index);
        if (!driver) {
            break;
        }
        lines << driver->name + QLatin1Char(' ') + driver->version;
    }
    return lines;
}

} // namespace skyloupe
