// The settings store on any file. Every value of the program's key is read as text and as a
// number; then values are written, and each must read back as written while the values not
// written keep what they held.
#include "core/settings_store.h"
#include "scratch_folder.h"

#include <QMap>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using namespace skyloupe;

// What a value reads as, through both readers.
struct Reading {
    std::optional<QString> text;
    std::optional<qint32> number;
    bool operator==(const Reading&) const = default;
};

Reading readValue(const SettingsStore& store, const QString& name) {
    Reading reading;
    try {
        reading.text = store.readString(name);
    } catch (const StoreError&) {
    }
    try {
        reading.number = store.readInteger(name);
    } catch (const StoreError&) {
    }
    return reading;
}

[[noreturn]] void failWith(const char* what, const QString& name) {
    std::fprintf(stderr, "%s: \"%s\"\n", what, qPrintable(name));
    std::abort();
}

// Values are written under names that the file may also hold, in other case.
bool isWritten(const QString& name, const QMap<QString, Reading>& written) {
    for (auto it = written.begin(); it != written.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder folder;
    static const bool quiet = (SettingsStore::setProblemReporter([](const QString&) {}), true);
    (void)quiet;
    const QString path =
        folder.write(QStringLiteral("settings.reg"), QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    SettingsStore store(path);
    if (!store.openKey(SettingsStore::ProgramKey, false)) {
        store.openKey(SettingsStore::ProgramKey, true);
    }
    QMap<QString, Reading> before;
    for (const QString& name : store.valueNames().mid(0, 16)) {
        before.insert(name, readValue(store, name));
    }

    // Every text and number the file holds written back as it was read, and values of the kinds
    // the program writes, under new names.
    QMap<QString, Reading> written;
    written.insert(QStringLiteral("fuzz text"), {QStringLiteral("a \"quoted\" \\ text [x]\tover\r\ntwo lines"), {}});
    written.insert(QStringLiteral("fuzz number"), {{}, -2});
    const QMap<QString, Reading> newValues = written;
    for (auto it = before.begin(); it != before.end() && written.size() < 6; ++it) {
        if ((it->text || it->number) && !isWritten(it.key(), newValues)) {
            written.insert(it.key(), *it);
        }
    }
    for (auto it = written.begin(); it != written.end(); ++it) {
        try {
            if (it->text) {
                store.writeString(it.key(), *it->text);
            } else {
                store.writeInteger(it.key(), *it->number);
            }
        } catch (const StoreError&) {
            failWith("a value could not be written", it.key());
        }
    }
    for (auto it = written.begin(); it != written.end(); ++it) {
        const Reading reading = readValue(store, it.key());
        if (it->text ? reading.text != it->text : reading.number != it->number) {
            failWith("a value read back otherwise than it was written", it.key());
        }
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!isWritten(it.key(), written) && readValue(store, it.key()) != *it && (it->text || it->number)) {
            failWith("writing other values changed a value", it.key());
        }
    }
    return 0;
}
