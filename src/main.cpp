#include "core/atomic_file.h"
#include "gui/application.h"
#include "cli/capture_commands.h"
#include "cli/upload_command.h"
#include "cli/finish_command.h"

#include <cstring>

int main(int argc, char** argv) {
    skyloupe::removeTemporaryFilesOnTermination();
    // Commands that work without any window.
    if (argc > 1 && std::strcmp(argv[1], "--finish") == 0) {
        return skyloupe::runFinishCommand(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--upload") == 0) {
        return skyloupe::runUploadCommand(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--list-drivers") == 0) {
        return skyloupe::runListDriversCommand(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--snapshot") == 0) {
        return skyloupe::runSnapshotCommand(argc, argv);
    }
    skyloupe::Application application(argc, argv);
    return skyloupe::runProgram(application);
}
