#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <variant>

namespace skyloupe {

// A value as the store keeps it: text, or a number (flags are 0 or 1).
using StoredData = std::variant<QString, qint32>;

// One change of a batch (SettingsStore::writeValues): the value to write, or none to delete it.
struct ValueChange {
    QString name;
    std::optional<StoredData> value;
};

// Raised with the store's fixed messages ("Invalid data type for '%s'", ...).
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-user settings: named, typed values under key paths, kept in one file in the text format
// of a registry export. Every operation reads the file afresh, so several store objects (and the
// windows that own them) always see each other's writes; each write replaces the file atomically.
class SettingsStore final {
public:
    // The program's own key below the user's root.
    static const QString ProgramKey;

    // $XDG_CONFIG_HOME/Quenlax/Skyloupe Image Uploader.reg (XDG_CONFIG_HOME defaults to ~/.config).
    static QString defaultFilePath();

    // Receives, once per file and process, the description of a file that could not be parsed
    // (its path and line). Without a receiver the text goes to the warning log.
    static void setProblemReporter(std::function<void(const QString&)> reporter);

    explicit SettingsStore(QString filePath = defaultFilePath());

    // Opens `keyPath` (below HKEY_CURRENT_USER, e.g. ProgramKey). With `canCreate` a missing key is
    // created in the file. Returns false when the key is missing and was not or could not be created;
    // readers then see every value as missing, and writers still try to write.
    bool openKey(const QString& keyPath, bool canCreate);
    void closeKey();
    const QString& filePath() const { return m_filePath; }

    bool valueExists(const QString& name) const;
    // The names of the values under the open key, in the file's order.
    QStringList valueNames() const;
    // A missing string reads as empty text; a missing number fails with "Failed to get data for '%s'".
    QString readString(const QString& name) const;
    qint32 readInteger(const QString& name) const;
    bool readBool(const QString& name) const; // any non-zero number is true

    void writeString(const QString& name, const QString& value);
    void writeInteger(const QString& name, qint32 value);
    void writeBool(const QString& name, bool value); // stored as 0 or 1
    // Returns whether the value existed.
    bool deleteValue(const QString& name);
    // Makes the changes in order, under one lock, with one read and one replace of the file: all of
    // them or, when the file cannot be written, none (failing with "Failed to set data for" the
    // first change's name). New values go after the key's others, in the changes' order.
    void writeValues(std::span<const ValueChange> changes);

private:
    QString m_filePath;
    QString m_key;
};

} // namespace skyloupe
