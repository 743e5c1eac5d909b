#pragma once

#include <QtGlobal>

#include <optional>

namespace skyloupe {

// Runs the mode that the first argument names ("--headless", "--set", ...) and returns its exit
// status. An unknown argument that starts with "--" prints the usage and gives 2. Nothing for every
// other command line, which starts the windows ("/tray" first: hidden in the notification area).
std::optional<int> runCommandLineMode(int argc, char** argv);

// While it lives, a failure of Qt to start the windows (no display, no platform plugin) prints one
// line that says what to do instead and ends the program with status 1, instead of Qt's abort. Qt's
// own messages meanwhile are held back, and passed on once the windows have started.
class WindowStartGuard final {
public:
    WindowStartGuard();
    ~WindowStartGuard();
    WindowStartGuard(const WindowStartGuard&) = delete;
    WindowStartGuard& operator=(const WindowStartGuard&) = delete;
};

} // namespace skyloupe
