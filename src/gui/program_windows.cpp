#include "gui/program_windows.h"

#include "gui/Unit1.h"
#include "gui/frm_about.h"
#include "gui/frm_jezyk.h"
#include "gui/frm_manual.h"
#include "gui/frm_podglad.h"
#include "gui/frm_ustaw_ftp.h"
#include "gui/frm_ustaw_program.h"
#include "gui/frm_ustawienia.h"
#include "gui/frm_zrodlo.h"

#include <QLabel>

namespace skyloupe {

TForm1* Form1 = nullptr;
TUstawieniaFTP* UstawieniaFTP = nullptr;
TFSource* FSource = nullptr;
TFUstawienia* FUstawienia = nullptr;
TFPodglad* FPodglad = nullptr;
TFUstawieniaP* FUstawieniaP = nullptr;
TFAbout* FAbout = nullptr;
TFLanguage* FLanguage = nullptr;
TFHelp* FHelp = nullptr;

namespace {

template <typename Window> Window* create(std::unique_ptr<Window>& owner, Window*& instance, auto&&... arguments) {
    owner = std::make_unique<Window>(arguments...);
    instance = owner.get();
    return instance;
}

template <typename Window> void destroy(std::unique_ptr<Window>& owner, Window*& instance) {
    instance = nullptr;
    owner.reset();
}

} // namespace

QLabel* addPanelBackground(QWidget& window, const QColor& colour, const QRect& area) {
    QPalette background = window.palette();
    background.setColor(QPalette::Window, colour);
    window.setPalette(background);
    window.setAutoFillBackground(true);
    auto* picture = new QLabel(&window);
    picture->setObjectName(QStringLiteral("ITlo"));
    picture->setGeometry(area);
    picture->setScaledContents(true);
    if (Form1) {
        picture->setPixmap(Form1->ITlo->pixmap());
    }
    return picture;
}

QWidget* programWindow(const QString& instanceName) {
    for (QWidget* window : std::initializer_list<QWidget*>{Form1, UstawieniaFTP, FSource, FUstawienia, FPodglad,
                                                           FUstawieniaP, FAbout, FLanguage, FHelp}) {
        if (window && window->objectName() == instanceName) {
            return window;
        }
    }
    return nullptr;
}

ProgramWindows::ProgramWindows(const QStringList& arguments) {
    create(m_form1, Form1, arguments);
    create(m_ustawieniaFtp, UstawieniaFTP, m_form1->serverConnection(), m_form1->transferLog());
    create(m_source, FSource);
    create(m_ustawienia, FUstawienia);
    create(m_podglad, FPodglad);
    create(m_ustawieniaP, FUstawieniaP);
    create(m_about, FAbout);
    create(m_language, FLanguage);
    create(m_help, FHelp);
}

ProgramWindows::~ProgramWindows() {
    destroy(m_help, FHelp);
    destroy(m_language, FLanguage);
    destroy(m_about, FAbout);
    destroy(m_ustawieniaP, FUstawieniaP);
    destroy(m_podglad, FPodglad);
    destroy(m_ustawienia, FUstawienia);
    destroy(m_source, FSource);
    destroy(m_ustawieniaFtp, UstawieniaFTP);
    destroy(m_form1, Form1);
}

} // namespace skyloupe
