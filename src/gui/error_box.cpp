#include "gui/error_box.h"

#include "gui/application.h"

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
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.exec();
}

} // namespace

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
