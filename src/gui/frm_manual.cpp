/*
 * Designs the manual window: sizeable, 800 by 527, not kept on top.
 */
#include "gui/frm_manual.h"

#include "gui/window_design.h"

namespace skyloupe {

TFHelp::TFHelp(QWidget* parent) : QWidget(parent) {
    applyWindowDesign(*this, {"FHelp", QString(), {800, 527}, WindowBorder::Sizeable, StaysOnTop::No});
}

} // namespace skyloupe
