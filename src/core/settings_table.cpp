#include "core/settings_table.h"

#include "core/program_state.h"
#include "core/settings_store.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace skyloupe {

namespace {

using T = StoredType;

constexpr IntRange MinutesOfDay{0, 24 * 60 - 1};
constexpr IntRange Colours{0, 0xFFFFFF}; // 0x00BBGGRR

StoredSetting text(const char* name, QString* holder, QString defaultValue, const TextForm* form = nullptr) {
    return {QString::fromUtf8(name), T::String, holder, std::move(defaultValue), std::nullopt, nullptr, form};
}

bool isHostKeyFingerprint(const QString& text) {
    static const QRegularExpression Fingerprint(QStringLiteral("^SHA256:[A-Za-z0-9+/]{43}$"));
    return text.isEmpty() || Fingerprint.match(text).hasMatch();
}
StoredSetting flag(const char* name, bool* holder, bool defaultValue) {
    return {QString::fromUtf8(name), T::Boolean, holder, defaultValue, std::nullopt};
}
StoredSetting number(const char* name, qint32* holder, qint32 defaultValue, std::optional<IntRange> range = {},
                     const NumberForm* form = nullptr) {
    return {QString::fromUtf8(name), T::Integer, holder, defaultValue, range, form};
}
StoredSetting positionCode(const char* name, quint8* holder, qint32 defaultValue) {
    return {QString::fromUtf8(name), T::Integer, holder, defaultValue, std::nullopt};
}

} // namespace

const TextForm HostKeyFingerprintForm{"a host key's fingerprint as ssh-keygen -l prints it (SHA256: and 43 "
                                      "characters), or nothing",
                                      isHostKeyFingerprint};

namespace {

std::vector<StoredSetting> makeTable() {
    const QString verdana = QStringLiteral("Verdana");
    return {
        text("host", &CurrentServer.host, {}),
        text("login", &CurrentServer.login, {}),
        text("password", &CurrentServer.password, {}),
        text("directory", &CurrentServer.directory, {}),
        // New settings start in passive mode, which works behind the routers of most homes; the
        // record's start value is the designed one.
        flag("passive", &CurrentServer.passive, true),
        flag("autologout", &UploadOptions.logOutAfterUpload, false),
        flag("fit", &ProgramOptions.scaleToWindow, false),
        flag("scaleprop", &ProgramOptions.keepProportions, false),
        number("framerate", &ProgramOptions.frameRate, 30, IntRange{0, 30}),
        number("jpeg quality", &ImageOptions.jpegQuality, 80, IntRange{0, 100}),
        flag("jpeg smoothing", &ImageOptions.jpegSmoothing, false),
        flag("jpeg progressive", &ImageOptions.jpegProgressive, false),
        flag("grayscale", &ImageOptions.greyscale, false),
        flag("invert", &ImageOptions.negative, false),
        flag("resize", &ImageOptions.resize, false),
        number("resize width", &ImageOptions.resizeWidth, 320),
        number("resize height", &ImageOptions.resizeHeight, 240),
        // The overlay editor's margin box; read before the two overlay margins, which then set both.
        number("margin", &ImageOptions.overlayMargin, 10),
        text("images directory", &UploadOptions.imagesDirectory, {}),
        flag("saveasimage", &UploadOptions.keepDatedCopies, false),
        number("refresh", &UploadOptions.refreshSeconds, 60, IntRange{1, 100000}),
        text("filename", &UploadOptions.remoteBaseName, QStringLiteral("kamera")),
        flag("format", &UploadOptions.sendAsJpeg, true),
        text("text", &TextStyle.text, CameraDirectoryHost),
        flag("text-enabled", &TextStyle.enabled, true),
        text("text-name", &TextStyle.fontName, verdana),
        number("text-size", &TextStyle.size, 8),
        number("text-margin", &TextStyle.margin, 10),
        number("text-color", &TextStyle.color, 0xFFFFFF, Colours, &ColourForm),
        positionCode("text-pos", &TextStyle.position, TopLeft),
        flag("date-enabled", &DateStyle.enabled, true),
        text("date-name", &DateStyle.fontName, verdana),
        number("date-size", &DateStyle.size, 10),
        number("date-margin", &DateStyle.margin, 10),
        number("date-color", &DateStyle.color, 0x00FFFF, Colours, &ColourForm),
        positionCode("date-pos", &DateStyle.position, BottomRight),
        flag("autorun", &ProgramOptions.startAtLogOn, false),
        flag("autorun ftp", &ProgramOptions.uploadAtStart, false),
        flag("on top", &ProgramOptions.alwaysOnTop, false),
        flag("keep trying", &ProgramOptions.keepTrying, true),
        text("directory address", &WebLinks.cameraDirectory, WebAddresses{}.cameraDirectory),
        text("forum address", &WebLinks.forum, WebAddresses{}.forum),
        // New settings start with safe publishing on; their record's start values keep the
        // designed command sequence for code that sets the record itself.
        flag("safe publish", &CurrentServer.safePublish, true),
        number("tls", &CurrentServer.tlsMode, 0, IntRange{0, 2}),
        text("tls fingerprint", &CurrentServer.tlsFingerprint, {}),
        flag("text-outline", &TextStyle.outline, true),
        flag("date-outline", &DateStyle.outline, true),
        number("protocol", &CurrentServer.protocol, 0, IntRange{0, 1}),
        text("ssh host key", &CurrentServer.sshHostKey, {}, &HostKeyFingerprintForm),
        text("ssh key file", &CurrentServer.sshKeyFile, {}),
        text("ssh key passphrase", &CurrentServer.keyPassphrase, {}),
        text("public address", &UploadOptions.publicAddress, {}),
        text("health address", &UploadOptions.healthAddress, {}),
        number("keep copies days", &UploadOptions.keepCopiesDays, 0, IntRange{0, 36500}),
        number("keep copies megabytes", &UploadOptions.keepCopiesMegabytes, 0, IntRange{0, 100000000}),
        number("copy names", &UploadOptions.copyNames, 0, IntRange{0, 1}),
        number("active from", &ProgramOptions.activeHours.fromMinutes, 0, MinutesOfDay, &TimeOfDayForm),
        number("active to", &ProgramOptions.activeHours.toMinutes, 0, MinutesOfDay, &TimeOfDayForm),
        number("active days", &ProgramOptions.activeHours.days, ActiveHours::EveryDay,
               IntRange{0, ActiveHours::EveryDay}, &WeekDaysForm),
        number("sun schedule", &ProgramOptions.activeHours.sunSchedule, ActiveHours::SunIgnored,
               IntRange{ActiveHours::SunIgnored, ActiveHours::SunDown}),
        number("latitude", &ProgramOptions.activeHours.latitudeMicrodegrees, 0, IntRange{-90000000, 90000000},
               &DegreesForm),
        number("longitude", &ProgramOptions.activeHours.longitudeMicrodegrees, 0, IntRange{-180000000, 180000000},
               &DegreesForm),
        number("sun offset", &ProgramOptions.activeHours.sunOffsetMinutes, 0, IntRange{-720, 720}),
        flag("timelapse daily", &ProgramOptions.dailyTimelapse.isOn, false),
        number("timelapse at", &ProgramOptions.dailyTimelapse.atMinutes, 5, MinutesOfDay, &TimeOfDayForm),
        flag("timelapse upload", &ProgramOptions.dailyTimelapse.isUploaded, false),
        flag("ask before quitting", &ProgramOptions.askBeforeQuitting, true),
    };
}

qint32 clamped(qint32 value, const std::optional<IntRange>& range) {
    // A range whose bounds are equal does not clamp, as a spin box with such a range does not.
    if (!range || range->low == range->high) {
        return value;
    }
    return std::clamp(value, range->low, range->high);
}

using StoredValue = std::variant<QString, qint32, bool>;

StoredValue readStored(const SettingsStore& store, const StoredSetting& setting) {
    switch (setting.type) {
    case T::String:
        return store.readString(setting.name);
    case T::Integer:
        return store.readInteger(setting.name);
    case T::Boolean:
        return store.readBool(setting.name);
    }
    throw std::logic_error("unknown stored type");
}

void putIntoHolder(const StoredSetting& setting, const StoredValue& value) {
    std::visit(
        [&](auto* holder) {
            using Holder = std::remove_pointer_t<decltype(holder)>;
            if constexpr (std::is_same_v<Holder, QString>) {
                *holder = std::get<QString>(value);
            } else if constexpr (std::is_same_v<Holder, bool>) {
                *holder = std::get<bool>(value);
            } else if constexpr (std::is_same_v<Holder, quint8>) {
                *holder = static_cast<quint8>(std::get<qint32>(value) & 0xFF);
            } else {
                *holder = clamped(std::get<qint32>(value), setting.range);
            }
        },
        setting.holder);
}

ValueChange fromHolder(const StoredSetting& setting) {
    return std::visit(
        [&](const auto* holder) -> ValueChange {
            using Holder = std::remove_cvref_t<decltype(*holder)>;
            if constexpr (std::is_same_v<Holder, QString>) {
                return {setting.name, *holder};
            } else if constexpr (std::is_same_v<Holder, bool>) {
                return {setting.name, qint32{*holder ? 1 : 0}};
            } else {
                return {setting.name, static_cast<qint32>(*holder)};
            }
        },
        setting.holder);
}

} // namespace

const std::vector<StoredSetting>& storedSettings() {
    static const std::vector<StoredSetting> table = makeTable();
    return table;
}

const StoredSetting& storedSetting(const QString& name) {
    for (const StoredSetting& setting : storedSettings()) {
        if (setting.name == name) {
            return setting;
        }
    }
    throw std::out_of_range("no stored setting named " + name.toStdString());
}

QStringList loadStoredSettings(const SettingsStore& store) {
    QStringList failures;
    for (const StoredSetting& setting : storedSettings()) {
        StoredValue value = setting.defaultValue;
        if (store.valueExists(setting.name)) {
            try {
                value = readStored(store, setting);
            } catch (const StoreError& error) {
                failures << QString::fromUtf8(error.what());
            }
        }
        putIntoHolder(setting, value);
    }
    return failures;
}

void storeDriverChoice(SettingsStore& store, qint32 index, const QString& deviceId) {
    store.openKey(SettingsStore::ProgramKey, true);
    const ValueChange changes[] = {{DriverValueName, index}, {DriverIdValueName, deviceId}};
    store.writeValues(changes);
}

ValueChange storedValueChange(const QString& name) {
    return fromHolder(storedSetting(name));
}

void saveStoredSettings(SettingsStore& store, std::span<const QString> names) {
    std::vector<ValueChange> changes;
    changes.reserve(names.size());
    for (const QString& name : names) {
        changes.push_back(storedValueChange(name));
    }
    store.writeValues(changes);
}

const std::vector<QString> FtpWindowSaveOrder = {
    QStringLiteral("host"),
    QStringLiteral("login"),
    QStringLiteral("password"),
    QStringLiteral("directory"),
    QStringLiteral("images directory"),
    QStringLiteral("saveasimage"),
    QStringLiteral("passive"),
    QStringLiteral("autologout"),
    QStringLiteral("filename"),
    QStringLiteral("refresh"),
    QStringLiteral("format"),
    QStringLiteral("safe publish"),
    QStringLiteral("tls"),
    QStringLiteral("tls fingerprint"),
    QStringLiteral("protocol"),
    QStringLiteral("ssh host key"),
    QStringLiteral("ssh key file"),
    QStringLiteral("ssh key passphrase"),
    QStringLiteral("public address"),
    QStringLiteral("health address"),
    QStringLiteral("keep copies days"),
    QStringLiteral("keep copies megabytes"),
    QStringLiteral("copy names"),
};

const std::vector<QString> ImageWindowSaveOrder = {
    QStringLiteral("jpeg quality"), QStringLiteral("jpeg smoothing"), QStringLiteral("jpeg progressive"),
    QStringLiteral("grayscale"),    QStringLiteral("invert"),         QStringLiteral("resize"),
    QStringLiteral("resize width"), QStringLiteral("resize height"),  QStringLiteral("margin"),
    QStringLiteral("text"),         QStringLiteral("text-enabled"),   QStringLiteral("text-name"),
    QStringLiteral("text-size"),    QStringLiteral("text-margin"),    QStringLiteral("text-color"),
    QStringLiteral("text-pos"),     QStringLiteral("date-enabled"),   QStringLiteral("date-name"),
    QStringLiteral("date-size"),    QStringLiteral("date-margin"),    QStringLiteral("date-color"),
    QStringLiteral("date-pos"),     QStringLiteral("text-outline"),   QStringLiteral("date-outline"),
};

const std::vector<QString> UnsavedSettings = {
    QStringLiteral("directory address"),
    QStringLiteral("forum address"),
};

const std::vector<QString> ProgramWindowSaveOrder = {
    QStringLiteral("fit"),          QStringLiteral("scaleprop"),        QStringLiteral("autorun"),
    QStringLiteral("autorun ftp"),  QStringLiteral("on top"),           QStringLiteral("framerate"),
    QStringLiteral("keep trying"),  QStringLiteral("active from"),      QStringLiteral("active to"),
    QStringLiteral("active days"),  QStringLiteral("sun schedule"),     QStringLiteral("latitude"),
    QStringLiteral("longitude"),    QStringLiteral("sun offset"),       QStringLiteral("timelapse daily"),
    QStringLiteral("timelapse at"), QStringLiteral("timelapse upload"), QStringLiteral("ask before quitting"),
};

} // namespace skyloupe
