#pragma once

// The arithmetic of the capture control: preview rates, frame periods, the capture window's size,
// and the driver list's lines and indexes.

#include "capture/device_list.h"

#include <QSize>
#include <QStringList>

#include <optional>

namespace skyloupe {

class SettingsStore;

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

// The program's device list under the name the main window knows it by: it stands wherever a
// CaptureDeviceList is asked for.
class SystemDriverCatalog {
public:
    operator const CaptureDeviceList&() const { return CaptureDeviceList::program(); }
};

// The index where the device `stableId` names is now, -1 when it is gone. An empty id (stored before
// ids were kept) keeps `storedIndex`.
int resolveDriverIndex(const CaptureDeviceList& list, int storedIndex, const QString& stableId);

// The index in `list` of the driver that the settings of `store` (its open key) choose: "Driver",
// followed to the device's present index by "DriverId"; -1 when its device is gone, nothing when no
// driver is stored. Throws StoreError for a value of the wrong type.
std::optional<int> storedDriverIndex(const CaptureDeviceList& list, const SettingsStore& store);
// That driver itself; nothing when no driver is stored or its device is gone.
std::optional<CaptureDriver> storedCaptureDriver(const CaptureDeviceList& list, const SettingsStore& store);

// "name version" for each driver of `list`, so that a line's position is its driver index.
QStringList driverNames(const CaptureDeviceList& list);

} // namespace skyloupe
