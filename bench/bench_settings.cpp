// Cost of loading every stored setting at start-up, against reading one value.
// The store reads its file afresh for each value; this shows what that costs at start-up.

#include "core/settings_store.h"
#include "core/settings_table.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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
            saveStoredSettings(store, *order);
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
        benchmark::DoNotOptimize(loadStoredSettings(store));
    }
}
BENCHMARK(BM_LoadAllSettings);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
