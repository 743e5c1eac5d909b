#include "core/autostart.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "cycle/recording_host.h"
#include "station/station.h"
#include "test_support.h"
#include "transfer/fake_ftp_server.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// What a change of the settings in force does, whoever made it: one rule for each value, and the
// hosts hear of every change with the values of before and after.
TEST(Station, EachChangeDoesWhatItShouldAndNothingElse) {
    test::IsolatedHome home;
    struct Case {
        const char* change;
        std::function<void(Settings&)> make;
        bool staysConnected;
        bool autostartEntry;
        AutostartEntry entry = AutostartEntry::FollowsChanges;
    };
    const Case cases[] = {
        {"nothing", [](Settings&) {}, true, false},
        {"the interval", [](Settings& s) { s.upload.refreshSeconds = 7; }, true, false},
        {"the host", [](Settings& s) { s.server.host = QStringLiteral("other.example.org"); }, false, false},
        {"the trusted certificate", [](Settings& s) { s.server.tlsFingerprint = QStringLiteral("AB:CD"); }, false,
         false},
        {"the password", [](Settings& s) { s.server.password = QStringLiteral("new"); }, false, false},
        {"always on top", [](Settings& s) { s.program.alwaysOnTop = true; }, true, false},
        {"start at log-on", [](Settings& s) { s.program.startAtLogOn = true; }, true, true},
        // A Save of the value writes the entry even when the value stays (an entry removed by hand).
        {"start at log-on saved unchanged", [](Settings&) {}, true, true, AutostartEntry::Rewritten},
    };
    test::FakeFtpServer server;
    for (const Case& c : cases) {
        test::RecordingHost host;
        Settings first;
        first.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"), QStringLiteral("/cam/"),
                        true};
        first.program.startAtLogOn = c.entry == AutostartEntry::Rewritten; // on before, for the Save case
        Station station(host, first);
        ASSERT_TRUE(station.connection().connectToServer(first.server, false));
        Settings next = station.settings();
        c.make(next);
        std::optional<std::pair<Settings, Settings>> heard;
        QObject::connect(&station, &Station::changed,
                         [&](const Settings& before, const Settings& after) { heard.emplace(before, after); });
        station.commit(next, std::array{AutostartValueName}, {}, c.entry);
        ASSERT_TRUE(heard) << c.change;
        EXPECT_EQ(heard->first, first) << c.change;
        EXPECT_EQ(heard->second, next) << c.change;
        EXPECT_EQ(station.settings(), next) << c.change;
        EXPECT_EQ(station.connection().isSessionOpen(), c.staysConnected) << c.change;
        EXPECT_EQ(QFile::exists(autostartEntryPath()), c.autostartEntry) << c.change;
        QFile::remove(autostartEntryPath());
    }
}

// A Save writes the values it names in one write, and only a written draft comes into force.
TEST(Station, ACommitThatCannotBeWrittenPutsNothingInForce) {
    test::IsolatedHome home;
    test::RecordingHost host;
    Station station(host);
    Settings next = station.settings();
    next.upload.refreshSeconds = 42;
    station.commit(next, std::array{QStringLiteral("refresh")});
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readInteger(QStringLiteral("refresh")), 42);

    // A folder where the file should be: no write can replace it, not even root's.
    QFile::remove(SettingsStore::defaultFilePath());
    ASSERT_TRUE(QDir().mkpath(SettingsStore::defaultFilePath()));
    Settings refused = next;
    refused.upload.refreshSeconds = 43;
    EXPECT_THROW(station.commit(refused, std::array{QStringLiteral("refresh")}), StoreError);
    EXPECT_EQ(station.settings().upload.refreshSeconds, 42);
}

} // namespace
} // namespace skyloupe
