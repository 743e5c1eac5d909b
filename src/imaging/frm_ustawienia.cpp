#include "imaging/frm_ustawienia.h"

#include "app/window_design.h"

namespace skyloupe {

TFUstawienia::TFUstawienia(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FUstawienia", QStringLiteral("Ustawienia"), {611, 325}, WindowBorder::Tool, StaysOnTop::Yes});
}

} // namespace skyloupe
