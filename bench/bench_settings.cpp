// Cost of loading every stored setting at start-up, against reading one value, and the same load
// from a file bloated with 20,000 values the program does not know (about 500 KB): the file is
// parsed once per version, so the load costs one parse, not one parse per setting.

#include "core/settings.h"
#include "core/settings_store.h"
#include "core/settings_table.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace skyloupe;

QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}

SettingsStore filledStore() {
    SettingsStore store(home().filePath(QStringLiteral("settings.reg")));
    store.openKey(SettingsStore::ProgramKey, true);
    if (!store.valueExists(QStringLiteral("on top"))) {
        store.writeString(QStringLiteral("language"), QStringLiteral("English"));
        for (const auto* order : {&FtpWindowSaveOrder, &ImageWindowSaveOrder, &ProgramWindowSaveOrder}) {
            saveStoredSettings(store, Settings{}, *order);
        }
    }
    return store;
}

void BM_ReadOneValue(benchmark::State& state) {
    const SettingsStore store = filledStore();
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.readString(QStringLiteral("language")));
    }
}
BENCHMARK(BM_ReadOneValue);

void BM_LoadAllSettings(benchmark::State& state) {
    const SettingsStore store = filledStore();
    for (auto _ : state) {
        Settings settings;
        benchmark::DoNotOptimize(loadStoredSettings(store, settings));
    }
}
BENCHMARK(BM_LoadAllSettings);

void BM_LoadAllSettingsBesideManyValues(benchmark::State& state) {
    const QString path = home().filePath(QStringLiteral("bloated.reg"));
    QByteArray text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image "
                      "Uploader]\n";
    for (int i = 0; i < 20000; ++i) {
        text += "\"unknown value " + QByteArray::number(i) + "\"=\"some text\"\n";
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    SettingsStore store(path);
    store.openKey(SettingsStore::ProgramKey, false);
    for (auto _ : state) {
        // A new version of the file each time, as when another process wrote it.
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
        Settings settings;
        benchmark::DoNotOptimize(loadStoredSettings(store, settings));
    }
}
BENCHMARK(BM_LoadAllSettingsBesideManyValues)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
