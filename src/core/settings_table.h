#pragma once

// The stored settings as one table: each value's name, stored type, field, default and range.
// Start-up loads through it and every settings window saves through it, so a value's rules live here only.

#include "core/number_forms.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace skyloupe {

class SettingsStore;
struct Settings;
struct ValueChange;

// Names of the two values that start-up handles before the table.
inline const QString LanguageValueName = QStringLiteral("language");
inline const QString DriverValueName = QStringLiteral("Driver");
// The stable id of the device stored as "Driver", written with it.
inline const QString DriverIdValueName = QStringLiteral("DriverId");
// Stores the chosen capture driver under the program's key, in one write: its index, and the
// device's stable id, so that the same camera is found again when the indexes change.
void storeDriverChoice(SettingsStore& store, qint32 index, const QString& deviceId);

// Start at log-on, which also has the autostart entry.
inline const QString AutostartValueName = QStringLiteral("autorun");

// The camera-directory web site; its host name is the free text's default.
inline const QString CameraDirectoryHost = QStringLiteral("skyloupe.example.net");

enum class StoredType { String, Integer, Boolean };

struct IntRange {
    qint32 low;
    qint32 high;
};

// What a text setting must look like, where not every text is one.
struct TextForm {
    const char* description; // what the text is, for a refusal
    bool (*accepts)(const QString& text);
};
// A host key's SHA-256 fingerprint as ssh-keygen -l prints it ("SHA256:" and 43 characters of base 64),
// or nothing (the known hosts file decides).
extern const TextForm HostKeyFingerprintForm;

// A field of a Settings value: the function gives it for a value.
template <typename Field> using SettingsField = Field& (*)(Settings&);

struct StoredSetting {
    QString name;
    StoredType type;
    // Where the value lives in a Settings value (quint8: keeps the number's low 8 bits).
    std::variant<SettingsField<QString>, SettingsField<qint32>, SettingsField<bool>, SettingsField<quint8>> field;
    std::variant<QString, qint32, bool> defaultValue;
    std::optional<IntRange> range;      // numbers stored into the field are clamped to it
    const NumberForm* form = nullptr;   // how people read and write the number, where digits would not say it
    const TextForm* textForm = nullptr; // what a text must look like, where not every text is one
};

// Every value start-up reads after "language" and "Driver", in the order it reads them.
const std::vector<StoredSetting>& storedSettings();
const StoredSetting& storedSetting(const QString& name); // throws std::out_of_range for an unknown name

// Reads every value of the table into its field of `settings`, in the table's order. A missing value
// puts the default there. A value that cannot be read (wrong type, unreadable data) also leaves the
// default, and loading goes on with the next value; the messages of such failures are returned.
QStringList loadStoredSettings(const SettingsStore& store, Settings& settings);

// The named value of `settings` as a change to write.
ValueChange storedValueChange(const QString& name, const Settings& settings);

// Writes the named values of `settings`, in the given order, in one write of the file: all of them,
// or none with the StoreError of the first.
void saveStoredSettings(SettingsStore& store, const Settings& settings, std::span<const QString> names);

// What each settings window's Save writes, in order.
extern const std::vector<QString> FtpWindowSaveOrder;
extern const std::vector<QString> ImageWindowSaveOrder;
extern const std::vector<QString> ProgramWindowSaveOrder;
// Values that no window saves: their defaults, or what the settings file says.
extern const std::vector<QString> UnsavedSettings;

} // namespace skyloupe
