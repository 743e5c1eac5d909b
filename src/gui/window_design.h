#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <utility>

class QPushButton;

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

// Enter in a settings window saves, wherever the keyboard is (a focused button still answers to
// Space); Escape cancels, as in every dialog. No other button of the window takes Enter.
void makeSaveTheDefault(QWidget& window, QPushButton& save);

// Sets the order in which the Tab key walks through `controls`.
void setKeyboardOrder(std::initializer_list<QWidget*> controls);

// Creates a designed control: `Control` made with `arguments` (its text, where it has one) in
// `parent`, with its designed name and its place in the parent.
template <typename Control, typename... Arguments>
Control* designedControl(QWidget* parent, const char* name, QRect geometry, Arguments&&... arguments) {
    auto* control = new Control(std::forward<Arguments>(arguments)..., parent);
    control->setObjectName(QString::fromUtf8(name));
    control->setGeometry(geometry);
    return control;
}

} // namespace skyloupe
