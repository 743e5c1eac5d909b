/*
 * Designs the FTP settings and log window: a 512 by 328 tool window kept on top.
 */
#include "gui/frm_ustaw_ftp.h"

#include "gui/window_design.h"

namespace skyloupe {

TUstawieniaFTP::TUstawieniaFTP(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"UstawieniaFTP", QStringLiteral("Ustawienia FTP"), {512, 328}, WindowBorder::Tool, StaysOnTop::Yes});
}

} // namespace skyloupe
