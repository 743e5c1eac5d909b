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

void showMessageBox(const QString& caption, const QString& text) {
    if (presenter()) {
        presenter()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

void setErrorBoxPresenter(std::function<void(const QString&)> replacement) {
    presenter() = std::move(replacement);
}

} // namespace skyloupe
