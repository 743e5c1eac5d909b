/*
 * Prefixes every command error with the program's name on standard error.
 */
#include "commands/command_output.h"

#include <cstdio>

namespace skyloupe {

void printCommandError(const QString& text) {
    std::fprintf(stderr, "skyloupe-uploader: %s\n", qPrintable(text));
}

} // namespace skyloupe
