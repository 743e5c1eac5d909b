#include "gui/error_box.h"

#include "gui/application.h"

#include <QApplication>
#include <QMessageBox>

namespace skyloupe {

namespace {

std::function<void(const QString&)>& presenter() {
    static std::function<void(const QString&)> current;
    return current;
}

} // namespace

QString withFullStop(const QString& message) {
    if (message.isEmpty() || message.back() <= QLatin1Char('.')) {
        return message;
    }
    return message + QLatin1Char('.');
}

void showErrorBox(const QString& message) {
    showMessageBox(ApplicationTitle, withFullStop(message));
}

namespace {

void present(QMessageBox::Icon icon, const QString& caption, const QString& text) {
    if (presenter()) {
        presenter()(text);
        return;
    }
    // Over the window the user works in, and never behind a window of ours that stays on top (such
    // as the main window with "Always on top").
    QWidget* over = QApplication::activeWindow();
    QWidget* onTop = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            onTop = window;
            break;
        }
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok, over ? over : onTop);
    if (onTop) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    box.exec();
}

} // namespace

bool askYesNo(const QString& caption, const QString& question) {
    QMessageBox box(QMessageBox::Question, caption, question, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void showMessageBox(const QString& caption, const QString& text) {
    present(QMessageBox::Critical, caption, text);
}

void showInformationBox(const QString& caption, const QString& text) {
    present(QMessageBox::Information, caption, text);
}

void setErrorBoxPresenter(std::function<void(const QString&)> replacement) {
    presenter() = std::move(replacement);
}

} // namespace skyloupe
