#include "core/settings_table.h"

#include "core/settings.h"
#include "core/settings_store.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace skyloupe {

namespace {

using T = StoredType;

constexpr IntRange MinutesOfDay{0, 24 * 60 - 1};
constexpr IntRange Colours{0, 0xFFFFFF}; // 0x00BBGGRR

// The field of a Settings value at the end of `Path`, a chain of pointers to members.
template <auto... Path> auto& at(Settings& settings) {
    // clang-format off
    return (settings .* ... .* Path);
    // clang-format on
}

StoredSetting text(const char* name, SettingsField<QString> field, QString defaultValue,
                   const TextForm* form = nullptr) {
    return {QString::fromUtf8(name), T::String, field, std::move(defaultValue), std::nullopt, nullptr, form};
}

bool isHostKeyFingerprint(const QString& text) {
    static const QRegularExpression Fingerprint(QStringLiteral("^SHA256:[A-Za-z0-9+/]{43}$"));
    return text.isEmpty() || Fingerprint.match(text).hasMatch();
}
StoredSetting flag(const char* name, SettingsField<bool> field, bool defaultValue) {
    return {QString::fromUtf8(name), T::Boolean, field, defaultValue, std::nullopt};
}
StoredSetting number(const char* name, SettingsField<qint32> field, qint32 defaultValue,
                     std::optional<IntRange> range = {}, const NumberForm* form = nullptr) {
    return {QString::fromUtf8(name), T::Integer, field, defaultValue, range, form};
}
StoredSetting positionCode(const char* name, SettingsField<quint8> field, qint32 defaultValue) {
    return {QString::fromUtf8(name), T::Integer, field, defaultValue, std::nullopt};
}

} // namespace

const TextForm HostKeyFingerprintForm{"a host key's fingerprint as ssh-keygen -l prints it (SHA256: and 43 "
                                      "characters), or nothing",
                                      isHostKeyFingerprint};

namespace {

std::vector<StoredSetting> makeTable() {
    const QString verdana = QStringLiteral("Verdana");
    return {
        text("host", at<&Settings::server, &ServerSettings::host>, {}),
        text("login", at<&Settings::server, &ServerSettings::login>, {}),
        text("password", at<&Settings::server, &ServerSettings::password>, {}),
        text("directory", at<&Settings::server, &ServerSettings::directory>, {}),
        // New settings start in passive mode, which works behind the routers of most homes; the
        // record's start value is the designed one.
        flag("passive", at<&Settings::server, &ServerSettings::passive>, true),
        flag("autologout", at<&Settings::upload, &UploadSettings::logOutAfterUpload>, false),
        flag("fit", at<&Settings::program, &ProgramSettings::scaleToWindow>, false),
        flag("scaleprop", at<&Settings::program, &ProgramSettings::keepProportions>, false),
        number("framerate", at<&Settings::program, &ProgramSettings::frameRate>, 30, IntRange{0, 30}),
        number("jpeg quality", at<&Settings::image, &ImageSettings::jpegQuality>, 80, IntRange{0, 100}),
        flag("jpeg smoothing", at<&Settings::image, &ImageSettings::jpegSmoothing>, false),
        flag("jpeg progressive", at<&Settings::image, &ImageSettings::jpegProgressive>, false),
        flag("grayscale", at<&Settings::image, &ImageSettings::greyscale>, false),
        flag("invert", at<&Settings::image, &ImageSettings::negative>, false),
        flag("resize", at<&Settings::image, &ImageSettings::resize>, false),
        number("resize width", at<&Settings::image, &ImageSettings::resizeWidth>, 320),
        number("resize height", at<&Settings::image, &ImageSettings::resizeHeight>, 240),
        // The overlay editor's margin box; read before the two overlay margins, which then set both.
        number("margin", at<&Settings::image, &ImageSettings::overlayMargin>, 10),
        text("images directory", at<&Settings::upload, &UploadSettings::imagesDirectory>, {}),
        flag("saveasimage", at<&Settings::upload, &UploadSettings::keepDatedCopies>, false),
        number("refresh", at<&Settings::upload, &UploadSettings::refreshSeconds>, 60, IntRange{1, 100000}),
        text("filename", at<&Settings::upload, &UploadSettings::remoteBaseName>, QStringLiteral("kamera")),
        flag("format", at<&Settings::upload, &UploadSettings::sendAsJpeg>, true),
        text("text", at<&Settings::text, &OverlayTextStyle::text>, CameraDirectoryHost),
        flag("text-enabled", at<&Settings::text, &OverlayTextStyle::enabled>, true),
        text("text-name", at<&Settings::text, &OverlayTextStyle::fontName>, verdana),
        number("text-size", at<&Settings::text, &OverlayTextStyle::size>, 8),
        number("text-margin", at<&Settings::text, &OverlayTextStyle::margin>, 10),
        number("text-color", at<&Settings::text, &OverlayTextStyle::color>, 0xFFFFFF, Colours, &ColourForm),
        positionCode("text-pos", at<&Settings::text, &OverlayTextStyle::position>, TopLeft),
        flag("date-enabled", at<&Settings::date, &OverlayTextStyle::enabled>, true),
        text("date-name", at<&Settings::date, &OverlayTextStyle::fontName>, verdana),
        number("date-size", at<&Settings::date, &OverlayTextStyle::size>, 10),
        number("date-margin", at<&Settings::date, &OverlayTextStyle::margin>, 10),
        number("date-color", at<&Settings::date, &OverlayTextStyle::color>, 0x00FFFF, Colours, &ColourForm),
        positionCode("date-pos", at<&Settings::date, &OverlayTextStyle::position>, BottomRight),
        flag("autorun", at<&Settings::program, &ProgramSettings::startAtLogOn>, false),
        flag("autorun ftp", at<&Settings::program, &ProgramSettings::uploadAtStart>, false),
        flag("on top", at<&Settings::program, &ProgramSettings::alwaysOnTop>, false),
        flag("keep trying", at<&Settings::program, &ProgramSettings::keepTrying>, true),
        text("directory address", at<&Settings::web, &WebAddresses::cameraDirectory>, WebAddresses{}.cameraDirectory),
        text("forum address", at<&Settings::web, &WebAddresses::forum>, WebAddresses{}.forum),
        // New settings start with safe publishing on; their record's start values keep the
        // designed command sequence for code that sets the record itself.
        flag("safe publish", at<&Settings::server, &ServerSettings::safePublish>, true),
        number("tls", at<&Settings::server, &ServerSettings::tlsMode>, 0, IntRange{0, 2}),
        text("tls fingerprint", at<&Settings::server, &ServerSettings::tlsFingerprint>, {}),
        flag("text-outline", at<&Settings::text, &OverlayTextStyle::outline>, true),
        flag("date-outline", at<&Settings::date, &OverlayTextStyle::outline>, true),
        number("protocol", at<&Settings::server, &ServerSettings::protocol>, 0, IntRange{0, 2}),
        text("ssh host key", at<&Settings::server, &ServerSettings::sshHostKey>, {}, &HostKeyFingerprintForm),
        text("ssh key file", at<&Settings::server, &ServerSettings::sshKeyFile>, {}),
        text("ssh key passphrase", at<&Settings::server, &ServerSettings::keyPassphrase>, {}),
        text("public address", at<&Settings::upload, &UploadSettings::publicAddress>, {}),
        text("health address", at<&Settings::upload, &UploadSettings::healthAddress>, {}),
        number("keep copies days", at<&Settings::upload, &UploadSettings::keepCopiesDays>, 0, IntRange{0, 36500}),
        number("keep copies megabytes", at<&Settings::upload, &UploadSettings::keepCopiesMegabytes>, 0,
               IntRange{0, 100000000}),
        number("copy names", at<&Settings::upload, &UploadSettings::copyNames>, 0, IntRange{0, 1}),
        number("active from", at<&Settings::program, &ProgramSettings::activeHours, &ActiveHours::fromMinutes>, 0,
               MinutesOfDay, &TimeOfDayForm),
        number("active to", at<&Settings::program, &ProgramSettings::activeHours, &ActiveHours::toMinutes>, 0,
               MinutesOfDay, &TimeOfDayForm),
        number("active days", at<&Settings::program, &ProgramSettings::activeHours, &ActiveHours::days>,
               ActiveHours::EveryDay, IntRange{0, ActiveHours::EveryDay}, &WeekDaysForm),
        number("sun schedule", at<&Settings::program, &ProgramSettings::activeHours, &ActiveHours::sunSchedule>,
               ActiveHours::SunIgnored, IntRange{ActiveHours::SunIgnored, ActiveHours::SunDown}),
        number("latitude", at<&Settings::program, &ProgramSettings::activeHours, &ActiveHours::latitudeMicrodegrees>, 0,
               IntRange{-90000000, 90000000}, &DegreesForm),
        number("longitude", at<&Settings::program, &ProgramSettings::activeHours, &ActiveHours::longitudeMicrodegrees>,
               0, IntRange{-180000000, 180000000}, &DegreesForm),
        number("sun offset", at<&Settings::program, &ProgramSettings::activeHours, &ActiveHours::sunOffsetMinutes>, 0,
               IntRange{-720, 720}),
        flag("timelapse daily", at<&Settings::program, &ProgramSettings::dailyTimelapse, &DailyTimelapse::isOn>, false),
        number("timelapse at", at<&Settings::program, &ProgramSettings::dailyTimelapse, &DailyTimelapse::atMinutes>, 5,
               MinutesOfDay, &TimeOfDayForm),
        flag("timelapse upload", at<&Settings::program, &ProgramSettings::dailyTimelapse, &DailyTimelapse::isUploaded>,
             false),
        flag("ask before quitting", at<&Settings::program, &ProgramSettings::askBeforeQuitting>, true),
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

void putIntoField(const StoredSetting& setting, const StoredValue& value, Settings& settings) {
    std::visit(
        [&](auto field) {
            auto& held = field(settings);
            using Held = std::remove_reference_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, QString>) {
                held = std::get<QString>(value);
            } else if constexpr (std::is_same_v<Held, bool>) {
                held = std::get<bool>(value);
            } else if constexpr (std::is_same_v<Held, quint8>) {
                held = static_cast<quint8>(std::get<qint32>(value) & 0xFF);
            } else {
                held = clamped(std::get<qint32>(value), setting.range);
            }
        },
        setting.field);
}

ValueChange fromField(const StoredSetting& setting, const Settings& settings) {
    return std::visit(
        [&](auto field) -> ValueChange {
            const auto& held = field(const_cast<Settings&>(settings)); // only read
            using Held = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, QString>) {
                return {setting.name, held};
            } else if constexpr (std::is_same_v<Held, bool>) {
                return {setting.name, qint32{held ? 1 : 0}};
            } else {
                return {setting.name, static_cast<qint32>(held)};
            }
        },
        setting.field);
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

QStringList loadStoredSettings(const SettingsStore& store, Settings& settings) {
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
        putIntoField(setting, value, settings);
    }
    return failures;
}

void storeDriverChoice(SettingsStore& store, qint32 index, const QString& deviceId) {
    store.openKey(SettingsStore::ProgramKey, true);
    const ValueChange changes[] = {{DriverValueName, index}, {DriverIdValueName, deviceId}};
    store.writeValues(changes);
}

ValueChange storedValueChange(const QString& name, const Settings& settings) {
    return fromField(storedSetting(name), settings);
}

void saveStoredSettings(SettingsStore& store, const Settings& settings, std::span<const QString> names) {
    std::vector<ValueChange> changes;
    changes.reserve(names.size());
    for (const QString& name : names) {
        changes.push_back(storedValueChange(name, settings));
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
