#include "gui/frm_ustaw_program.h"

#include "gui/window_design.h"

namespace skyloupe {

TFUstawieniaP::TFUstawieniaP(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FUstawieniaP", QStringLiteral("Ustawienia programu"), {479, 160}, WindowBorder::FixedDialog, StaysOnTop::Yes});
}

} // namespace skyloupe
