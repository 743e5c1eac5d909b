#pragma once

#include "capture/capture_backend.h"

#include <QString>

#include <optional>

namespace skyloupe {

// The settings key a device keeps its own settings under: the program's key + "\Devices\" + its id.
QString deviceSettingsKey(const QString& stableId);

// The picture format chosen for a device, as its format dialog stored it.
std::optional<CaptureFormat> rememberedFormat(const QString& stableId);
void rememberFormat(const QString& stableId, const CaptureFormat& format);

} // namespace skyloupe
