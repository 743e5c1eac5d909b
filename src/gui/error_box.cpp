/*
 * Routes the program's messages either to a replaceable presenter or to Qt message boxes. One
 * presenter, set by setErrorBoxPresenter, takes the text from the error, information and
 * repeated-failure boxes whenever it is set. Otherwise boxParent picks the window to sit over and
 * whether the box must stay on top. The plain boxes are modal and block in exec(), while
 * RepeatedFailureBox keeps one non-modal box open and rewrites its text at each further failure.
 */
#include "gui/error_box.h"

#include "core/datetime_text.h"
#include "core/program_state.h"
#include "gui/application.h"

#include <QApplication>
#include <QMessageBox>

namespace skyloupe {

namespace {

std::function<void(const QString&)>& presenter() {
    // A function-local static: one presenter for the whole program, empty at start.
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

// Where a box goes: over the window the user works in, and never behind a window of ours that stays
// on top (such as the main window with "Always on top"); null for none.
QWidget* boxParent(bool& keepsOnTop) {
    QWidget* over = QApplication::activeWindow();
    QWidget* onTop = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            onTop = window;
            break;
        }
    }
    // keepsOnTop is set whenever a visible window of ours stays on top, even when the active
    // window becomes the parent, so the box is raised above that window too.
    keepsOnTop = onTop != nullptr;
    return over ? over : onTop;
}

void present(QMessageBox::Icon icon, const QString& caption, const QString& text) {
    if (presenter()) {
        presenter()(text);
        return;
    }
    bool keepsOnTop = false;
    QMessageBox box(icon, caption, text, QMessageBox::Ok, boxParent(keepsOnTop));
    if (keepsOnTop) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    box.exec();
}

} // namespace

bool askYesNo(const QString& caption, const QString& question) {
    // Goes straight to a modal box; the presenter is not consulted.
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

RepeatedFailureBox::RepeatedFailureBox(QObject* parent) : QObject(parent) {}

RepeatedFailureBox::~RepeatedFailureBox() {
    delete m_box;
}

void RepeatedFailureBox::failed(const QString& caption, const QString& text, const QDateTime& time) {
    // The count and start time reset only while no box is open. With a presenter set no box is
    // ever made, so each call counts as the first and adds no count line.
    if (!m_box) {
        m_count = 0;
        m_since = time;
    }
    ++m_count;
    QString shown = text;
    if (m_count > 1) {
        // Example: a first failure at 10:00 and a third at 10:05 on the same day show the count 3
        // and the time only; across midnight the date is shown as well.
        const QString since = m_since.date() == time.date() ? timeText(m_since.time(), ClockSeparator)
                                                            : dateTimeText(m_since, ClockSeparator);
        shown += QStringLiteral("\n\n") + uiText(QStringLiteral("FailedTimesSince")).arg(m_count).arg(since);
    }
    if (presenter()) {
        presenter()(shown);
        return;
    }
    if (!m_box) {
        bool keepsOnTop = false;
        m_box = new QMessageBox(QMessageBox::Critical, caption, shown, QMessageBox::Ok, boxParent(keepsOnTop));
        m_box->setWindowFlag(Qt::WindowStaysOnTopHint, keepsOnTop);
        m_box->setWindowModality(Qt::NonModal);
        // Deleted when closed; the QPointer and the finished handler then clear m_box, so the
        // destructor deletes only a box still open.
        m_box->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_box, &QDialog::finished, this, [this] {
            m_box = nullptr; // (deleted on close)
            emit closed();
        });
        m_box->show();
        return;
    }
    m_box->setText(shown);
}

void setErrorBoxPresenter(std::function<void(const QString&)> replacement) {
    presenter() = std::move(replacement);
}

} // namespace skyloupe
