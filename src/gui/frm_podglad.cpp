/*
 * Designs the image preview window: a 469 by 356 tool window kept on top.
 */
#include "gui/frm_podglad.h"

#include "gui/window_design.h"

namespace skyloupe {

TFPodglad::TFPodglad(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FPodglad", QStringLiteral("Podgląd obrazu"), {469, 356}, WindowBorder::Tool, StaysOnTop::Yes});
}

} // namespace skyloupe
