#pragma once

class QWidget;

namespace skyloupe {

// Asks the window manager to leave `window` out of the taskbar, while it
// stays an ordinary window that can be minimised, moved and raised. Call it from the window's show
// event: the hint goes on the window before it is mapped, and on the managed window afterwards.
// Does nothing where the display is not an X11 one.
void keepOffTaskbar(QWidget& window);

} // namespace skyloupe
