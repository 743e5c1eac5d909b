/*
 * Chooses the mode from the first argument: "--finish" runs runFinishCommand without building the
 * Qt application, anything else starts the windowed program.
 */
#include "app/application.h"
#include "imaging/finish_command.h"

#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--finish") == 0) {
        return skyloupe::runFinishCommand(argc, argv);
    }
    skyloupe::Application application(argc, argv);
    return skyloupe::runProgram(application);
}
