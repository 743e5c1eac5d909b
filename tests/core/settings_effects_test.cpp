/*
 * Runs applySettingsChange over a table of single edits to CurrentSettings, each measured against
 * a settingsInEffect snapshot taken just before the edit. It checks four effects: whether the open
 * upload session is closed, that UploadInterval follows the refresh seconds, how often the on-top
 * callback runs, and whether an autostart entry file appears. Global holders are reset before each
 * case and again after the loop.
 */
#include "core/autostart.h"
#include "core/program_state.h"
#include "core/settings_effects.h"
#include "test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// What a change of the settings in force does, whoever made it: one rule for each value.
TEST(SettingsEffects, EachChangeDoesWhatItShouldAndNothingElse) {
    test::IsolatedHome home;
    // staysConnected says whether UploadSessionOpen must still be true afterwards. entry defaults
    // to FollowsChanges, and Rewritten asks for the entry to be written even when the value did
    // not change.
    struct Case {
        const char* change;
        std::function<void()> make;
        bool staysConnected;
        int onTopCalls;
        bool autostartEntry;
        AutostartEntry entry = AutostartEntry::FollowsChanges;
    };
    const Case cases[] = {
        {"nothing", [] {}, true, 0, false},
        {"the interval", [] { CurrentSettings.upload.refreshSeconds = 7; }, true, 0, false},
        {"the host", [] { CurrentSettings.server.host = QStringLiteral("other.example.org"); }, false, 0, false},
        {"the trusted certificate", [] { CurrentSettings.server.tlsFingerprint = QStringLiteral("AB:CD"); }, false, 0,
         false},
        {"the password", [] { CurrentSettings.server.password = QStringLiteral("new"); }, false, 0, false},
        {"always on top", [] { CurrentSettings.program.alwaysOnTop = true; }, true, 1, false},
        {"start at log-on", [] { CurrentSettings.program.startAtLogOn = true; }, true, 0, true},
        // A Save of the value writes the entry even when the value stays (an entry removed by hand).
        {"start at log-on saved unchanged", [] {}, true, 0, true, AutostartEntry::Rewritten},
    };
    for (const Case& c : cases) {
        test::resetSettingHolders();
        CurrentSettings.server = {QStringLiteral("ftp.example.org"), QStringLiteral("anna"), QStringLiteral("s3cret"),
                                  QStringLiteral("/cam/"), true};
        UploadSessionOpen = true;
        // A marker value: the check after the call requires it to equal the refresh seconds in
        // force, so it must have been copied from the settings.
        UploadInterval = 99;
        CurrentSettings.program.startAtLogOn = c.entry == AutostartEntry::Rewritten; // on before, for the Save case
        // The snapshot must come before c.make(), because applySettingsChange finds what changed
        // by comparing it with the current globals.
        const SettingsInEffect before = settingsInEffect();
        c.make();
        int onTopCalls = 0;
        applySettingsChange(
            before, QStringLiteral("/usr/bin/skyloupe-uploader"),
            [&](bool onTop) {
                ++onTopCalls;
                EXPECT_TRUE(onTop) << c.change;
            },
            c.entry);
        EXPECT_EQ(UploadSessionOpen.load(), c.staysConnected) << c.change;
        EXPECT_EQ(UploadInterval, CurrentSettings.upload.refreshSeconds) << c.change;
        EXPECT_EQ(onTopCalls, c.onTopCalls) << c.change;
        EXPECT_EQ(QFile::exists(autostartEntryPath()), c.autostartEntry) << c.change;
        // Removed so that one case's entry cannot satisfy the next case's check.
        QFile::remove(autostartEntryPath());
    }
    test::resetSettingHolders();
    UploadSessionOpen = false;
}

} // namespace
} // namespace skyloupe
