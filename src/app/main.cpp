#include "app/application.h"

int main(int argc, char** argv) {
    skyloupe::Application application(argc, argv);
    return skyloupe::runProgram(application);
}
