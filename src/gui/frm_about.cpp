/*
 * Designs the about window: a 346 by 220 tool window kept on top.
 */
#include "gui/frm_about.h"

#include "gui/window_design.h"

namespace skyloupe {

TFAbout::TFAbout(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FAbout", QStringLiteral("O programie"), {346, 220}, WindowBorder::Tool, StaysOnTop::Yes});
}

} // namespace skyloupe
