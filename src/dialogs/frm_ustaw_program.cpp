/*
 * Defines TFUstawieniaP's constructor, which sets up the whole dialog window through one
 * applyWindowDesign call.
 */
#include "dialogs/frm_ustaw_program.h"

#include "app/window_design.h"

namespace skyloupe {

TFUstawieniaP::TFUstawieniaP(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FUstawieniaP", QStringLiteral("Ustawienia programu"), {479, 160}, WindowBorder::FixedDialog, StaysOnTop::Yes});
}

} // namespace skyloupe
