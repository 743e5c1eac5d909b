#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace skyloupe::test {

// Points XDG_CONFIG_HOME, XDG_STATE_HOME and SKYLOUPE_STATE_DIR at a fresh temporary folder for the
// life of the object, so a test never touches the user's settings and a program it runs writes
// nothing beside the built program.
class IsolatedHome {
public:
    IsolatedHome();
    ~IsolatedHome();
    QString path() const { return m_dir.path(); }
    QString settingsFile() const;       // where the store keeps its file
    QString writtenFilesFolder() const; // where the program writes its frames and transfer log

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig;
    QByteArray m_oldState;
    QByteArray m_oldWritten;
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
// Runs the built program with `arguments` in this process's environment changed by `environment`
// ("NAME=value" sets, a bare "NAME" removes) and waits for it to end. Only inside an IsolatedHome:
// elsewhere it throws, as the program would write beside itself.
ProgramRun runProgram(const QStringList& arguments, const QStringList& environment = {});
void writeFile(const QString& path, const QByteArray& contents);
// Counts, from its creation, the times a file is written into place: renamed over (an atomic
// replace) or closed after writing. It watches the file's folder, which must exist.
class FileWrites {
public:
    explicit FileWrites(const QString& path);
    ~FileWrites();
    FileWrites(const FileWrites&) = delete;
    FileWrites& operator=(const FileWrites&) = delete;
    int count(); // the writes so far

private:
    int m_fd = -1;
    QByteArray m_name;
    int m_count = 0;
};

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
