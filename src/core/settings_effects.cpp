/*
 * Snapshots the settings whose change acts on running state, and applies their effects. Callers
 * take settingsInEffect() before updating the holders, then pass that snapshot to
 * applySettingsChange, which compares it with the new values.
 */
#include "core/settings_effects.h"

#include "core/autostart.h"

namespace skyloupe {

SettingsInEffect settingsInEffect() {
    return {CurrentSettings.server, CurrentSettings.upload.refreshSeconds, CurrentSettings.program.startAtLogOn,
            CurrentSettings.program.alwaysOnTop};
}

void applySettingsChange(const SettingsInEffect& before, const QString& programPath,
                         const std::function<void(bool onTop)>& setOnTop, AutostartEntry entry) {
    if (before.server != CurrentSettings.server) {
        UploadSessionOpen = false;
    }
    // Assigned without comparing, since writing an equal value changes nothing.
    UploadInterval = CurrentSettings.upload.refreshSeconds;
    // An empty setOnTop, the default, skips this step even when the flag differs.
    if (setOnTop && before.alwaysOnTop != CurrentSettings.program.alwaysOnTop) {
        setOnTop(CurrentSettings.program.alwaysOnTop);
    }
    if (entry == AutostartEntry::Rewritten || before.startAtLogOn != CurrentSettings.program.startAtLogOn) {
        setAutostart(CurrentSettings.program.startAtLogOn, programPath);
    }
}

} // namespace skyloupe
