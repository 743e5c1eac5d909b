#pragma once

#include <QDateTime>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

namespace skyloupe {

// The message as the error box shows it: a full stop is added unless the text ends in a character
// that sorts at or below the full stop (".", "!", ")", a blank, ...). Empty text stays empty.
QString withFullStop(const QString& message);

// The standard error box: the message with its full stop, the application title as caption, an
// error icon and one OK button. Every handler reports its errors through it.
void showErrorBox(const QString& message);

// An error box with its own caption and the text as it stands; goes the same way as the standard box.
void showMessageBox(const QString& caption, const QString& text);
// The same with an information icon.
void showInformationBox(const QString& caption, const QString& text);

// Asks a question with Yes and No over the window the user works in; No is the default, as Escape.
// Answers whether Yes was chosen.
bool askYesNo(const QString& caption, const QString& question);

// Replaces how the message boxes are presented (tests record the messages instead); an empty function
// restores the modal box.
void setErrorBoxPresenter(std::function<void(const QString&)> replacement);

// The box of a failure that may come again at every cycle: one box that is not modal, shown at the
// first failure and updated at each one that follows while it is open, its text saying how many times
// and since when; it never stacks another box over itself, and nothing waits for it. Closing it
// starts afresh. With a presenter set (setErrorBoxPresenter), each text goes there instead.
class RepeatedFailureBox final : public QObject {
    Q_OBJECT
public:
    explicit RepeatedFailureBox(QObject* parent = nullptr);
    ~RepeatedFailureBox() override;

    // A failure at `time`: shows the box with `caption` and `text`, or updates it.
    void failed(const QString& caption, const QString& text, const QDateTime& time);

signals:
    // The user closed the box.
    void closed();

private:
    QPointer<QMessageBox> m_box;
    int m_count = 0;
    QDateTime m_since;
};

// Runs an event handler and shows any error it raises in the standard error box.
template <typename Handler> void runHandler(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        showErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorBox(QStringLiteral("Unexpected error"));
    }
}

} // namespace skyloupe
