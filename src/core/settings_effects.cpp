#include "core/settings_effects.h"

#include "core/autostart.h"

namespace skyloupe {

SettingsInEffect settingsInEffect() {
    return {CurrentServer, UploadOptions.refreshSeconds, ProgramOptions.startAtLogOn, ProgramOptions.alwaysOnTop};
}

void applySettingsChange(const SettingsInEffect& before, const QString& programPath,
                         const std::function<void(bool onTop)>& setOnTop, AutostartEntry entry) {
    if (before.server != CurrentServer) {
        UploadSessionOpen = false;
    }
    UploadInterval = UploadOptions.refreshSeconds;
    if (setOnTop && before.alwaysOnTop != ProgramOptions.alwaysOnTop) {
        setOnTop(ProgramOptions.alwaysOnTop);
    }
    if (entry == AutostartEntry::Rewritten || before.startAtLogOn != ProgramOptions.startAtLogOn) {
        setAutostart(ProgramOptions.startAtLogOn, programPath);
    }
}

} // namespace skyloupe
