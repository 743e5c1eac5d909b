#pragma once

// The arithmetic of the capture control: preview rates, frame periods, the capture window's size,
// and the driver list.

#include "capture/capture_backend.h"

#include <QSize>
#include <QStringList>

#include <optional>

namespace skyloupe {

// Rounds to the nearest integer, halves to even (as the capture service's callers do).
qint64 roundHalfEven(double value);

// A preview rate as stored: 0 becomes 1, anything above 30 becomes 30.
quint16 clampedPreviewRate(int framesPerSecond);
// The time between preview frames for a stored rate: round(1000 / rate) milliseconds.
int previewIntervalMs(quint16 framesPerSecond);

// Where the live picture goes inside a control of `control` size: at (0, 0), the picture's own size
// without scaling, the whole control when scaling, and the largest size of the picture's proportions
// when keeping them. A picture of no size while keeping proportions fills the control.
QSize captureWindowSize(QSize control, QSize picture, bool scaleToWindow, bool keepProportions);

// Answers which driver, if any, is installed at an index 0 to 9.
class CaptureDriverCatalog {
public:
    virtual ~CaptureDriverCatalog() = default;
    virtual std::optional<CaptureDriver> driverAt(int index) = 0;
};

// The drivers of this machine: the test pattern and the cameras GStreamer finds, looked up afresh
// when asked for index 0 and kept for the higher indexes of the same listing.
class SystemDriverCatalog final : public CaptureDriverCatalog {
public:
    std::optional<CaptureDriver> driverAt(int index) override;

private:
    std::vector<CaptureDriver> m_drivers;
    bool m_listed = false;
};

// The index of the device `stableId` names: `storedIndex` when the device is still there, else the
// index where it is found now, else -1. An empty id keeps `storedIndex`.
int resolveDriverIndex(CaptureDriverCatalog& catalog, int storedIndex, const QString& stableId);

// "name version" for index 0, 1, 2, ... up to 9, ending at the first index without a driver, so that
// a line's position is its driver index.
QStringList GetDriverList(CaptureDriverCatalog& catalog);

} // namespace skyloupe
