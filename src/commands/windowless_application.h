#pragma once

#include <QGuiApplication>

namespace skyloupe {

// The application object of the modes that draw text but never show a window (--finish, --snapshot,
// --once, --headless). Text needs Qt's fonts and so a QGuiApplication, but never a display: the
// offscreen platform is used whatever a desktop session left in the environment (an inherited xcb or
// wayland with no display reachable would end the program), and a session without a runtime folder
// (cron, a service manager) is not warned about one, which these modes never use.
class WindowlessApplication final : public QGuiApplication {
public:
    // `argc` must outlive the application, as for any QGuiApplication.
    WindowlessApplication(int& argc, char** argv);
};

} // namespace skyloupe
