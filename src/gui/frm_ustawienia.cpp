/*
 * Gives the settings dialog its designed tool window, 611 by 325, kept on top.
 */
#include "gui/frm_ustawienia.h"

#include "gui/window_design.h"

namespace skyloupe {

TFUstawienia::TFUstawienia(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FUstawienia", QStringLiteral("Ustawienia"), {611, 325}, WindowBorder::Tool, StaysOnTop::Yes});
}

} // namespace skyloupe
