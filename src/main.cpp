#include "core/atomic_file.h"
#include "gui/application.h"
#include "headless/command_line.h"

int main(int argc, char** argv) {
    skyloupe::removeTemporaryFilesOnTermination();
    // Modes that work without any window.
    if (const std::optional<int> status = skyloupe::runCommandLineMode(argc, argv)) {
        return *status;
    }
    std::optional<skyloupe::WindowStartGuard> guard(std::in_place);
    skyloupe::Application application(argc, argv);
    guard.reset();
    return skyloupe::runProgram(application);
}
