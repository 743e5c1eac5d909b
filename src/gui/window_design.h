#pragma once

#include <QSize>
#include <QString>

class QWidget;

namespace skyloupe {

enum class WindowBorder {
    Tool,        // narrow title bar with only a close box, fixed size
    FixedDialog, // single fixed border with close and minimise boxes
    Sizeable,    // an ordinary window
};

enum class StaysOnTop { No, Yes };

struct WindowDesign {
    const char* objectName; // the window's instance name
    QString caption;        // shown until the language is applied
    QSize clientSize;
    WindowBorder border;
    StaysOnTop staysOnTop;
};

// Gives a top-level window its designed name, caption, client size and border, centred on the screen.
void applyWindowDesign(QWidget& window, const WindowDesign& design);

// Moves a top-level window to the centre of its screen.
void centreOnScreen(QWidget& window);

} // namespace skyloupe
