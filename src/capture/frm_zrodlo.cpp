#include "capture/frm_zrodlo.h"

#include "app/window_design.h"

namespace skyloupe {

TFSource::TFSource(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FSource", QStringLiteral("Wybierz źródło obrazu"), {305, 87}, WindowBorder::Tool, StaysOnTop::Yes});
}

} // namespace skyloupe
