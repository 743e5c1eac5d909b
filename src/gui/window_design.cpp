#include "gui/window_design.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace skyloupe {

void applyWindowDesign(QWidget& window, const WindowDesign& design) {
    window.setObjectName(QString::fromUtf8(design.objectName));
    window.setWindowTitle(design.caption);
    Qt::WindowFlags flags;
    switch (design.border) {
    case WindowBorder::Tool:
        flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        break;
    case WindowBorder::FixedDialog:
        flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                Qt::WindowMinimizeButtonHint;
        break;
    case WindowBorder::Sizeable:
        flags = Qt::Window;
        break;
    }
    if (design.staysOnTop == StaysOnTop::Yes) {
        flags |= Qt::WindowStaysOnTopHint;
    }
    window.setWindowFlags(flags);
    if (design.border == WindowBorder::Sizeable) {
        window.resize(design.clientSize);
    } else {
        window.setFixedSize(design.clientSize);
    }
    centreOnScreen(window);
}

void makeSaveTheDefault(QWidget& window, QPushButton& save) {
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
    }
    save.setDefault(true);
}

void setKeyboardOrder(std::initializer_list<QWidget*> controls) {
    QWidget* previous = nullptr;
    for (QWidget* control : controls) {
        if (previous) {
            QWidget::setTabOrder(previous, control);
        }
        previous = control;
    }
}

void centreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect available = screen->availableGeometry();
    window.move(available.center() - QPoint(window.width() / 2, window.height() / 2));
}

} // namespace skyloupe
