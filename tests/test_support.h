#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace skyloupe::test {

// Points XDG_CONFIG_HOME and XDG_STATE_HOME at a fresh temporary folder for the life of the object,
// so a test never touches the user's settings.
class IsolatedHome {
public:
    IsolatedHome();
    ~IsolatedHome();
    QString path() const { return m_dir.path(); }
    QString settingsFile() const; // where the store keeps its file

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig;
    QByteArray m_oldState;
};

QByteArray readFile(const QString& path);
// The permission bits of a file (07777 of its mode); fails the test when there is no such file.
unsigned fileMode(const QString& path);

// What a run of the program gave.
struct ProgramRun {
    int exitCode;
    QString output;
    QString errors;
};
// Runs the built program with `arguments` and waits for it to end.
ProgramRun runProgram(const QStringList& arguments);
void writeFile(const QString& path, const QByteArray& contents);
// Runs the event loop until `done` answers true, at most `limitMs`; answers whether it did.
bool runEventsUntil(const std::function<bool()>& done, int limitMs = 10000);

} // namespace skyloupe::test

#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{' << texts.join(QStringLiteral("\", \"")).prepend(QLatin1Char('"')).append(QLatin1Char('"')).toStdString()
         << '}';
}
