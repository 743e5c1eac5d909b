#include "capture/device_settings.h"

#include "core/settings_store.h"

#include <array>

namespace skyloupe {

QString deviceSettingsKey(const QString& stableId) {
    // A key name may hold neither the path separator nor control characters, nor blanks at its ends.
    QString name = stableId;
    for (QChar& ch : name) {
        if (ch == QLatin1Char('\\')) {
            ch = QLatin1Char('/');
        } else if (ch.category() == QChar::Other_Control) {
            ch = QLatin1Char(' ');
        }
    }
    name = name.trimmed();
    if (name.isEmpty()) {
        name = QStringLiteral("unnamed");
    }
    return SettingsStore::ProgramKey + QStringLiteral("\\Devices\\") + name;
}

std::optional<CaptureFormat> rememberedFormat(const QString& stableId) {
    SettingsStore store;
    if (!store.openKey(deviceSettingsKey(stableId), false)) {
        return std::nullopt;
    }
    try {
        if (!store.valueExists(QStringLiteral("width")) || !store.valueExists(QStringLiteral("height"))) {
            return std::nullopt;
        }
        CaptureFormat format;
        format.width = store.readInteger(QStringLiteral("width"));
        format.height = store.readInteger(QStringLiteral("height"));
        format.pixelFormat = store.readString(QStringLiteral("format"));
        format.framesPerSecond =
            store.valueExists(QStringLiteral("fps")) ? store.readInteger(QStringLiteral("fps")) : 30;
        return format;
    } catch (const StoreError&) {
        return std::nullopt; // a damaged entry: the device's own default applies
    }
}

void rememberFormat(const QString& stableId, const CaptureFormat& format) {
    SettingsStore store;
    store.openKey(deviceSettingsKey(stableId), true);
    // One write for the one choice: the file never holds half of it.
    const std::array<ValueChange, 4> changes{{{QStringLiteral("width"), qint32(format.width)},
                                              {QStringLiteral("height"), qint32(format.height)},
                                              {QStringLiteral("format"), format.pixelFormat},
                                              {QStringLiteral("fps"), qint32(format.framesPerSecond)}}};
    store.writeValues(changes);
}

} // namespace skyloupe
