#include "core/atomic_file.h"
#include "core/instance_lock.h"
#include "core/settings_store.h"
#include "gui/application.h"
#include "program/command_line.h"

int main(int argc, char** argv) {
    skyloupe::removeTemporaryFilesOnTermination();
    // Modes that work without any window.
    if (const std::optional<int> status = skyloupe::runCommandLineMode(argc, argv)) {
        return *status;
    }
    std::optional<skyloupe::WindowStartGuard> guard(std::in_place);
    skyloupe::Application application(argc, argv);
    guard.reset();
    // One uploader per settings file, as without windows: a second start brings the first one's
    // window forward.
    const skyloupe::InstanceLock lock(skyloupe::SettingsStore::defaultFilePath());
    if (!lock.isHeld()) {
        return skyloupe::showRunningProgram(lock.refusal());
    }
    return skyloupe::runProgram(application);
}
