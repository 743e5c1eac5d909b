#pragma once

#include "test_support.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace skyloupe::test {

// The built program running in the background, as a service runs, with its output at hand. Killed
// when the object goes, should a test end early. Only inside an IsolatedHome.
class ProgramProcess final {
public:
    explicit ProgramProcess(const QStringList& arguments) {
        if (qEnvironmentVariableIsEmpty("SKYLOUPE_STATE_DIR")) {
            throw std::logic_error("a test runs the program only inside an IsolatedHome");
        }
        m_process.start(QStringLiteral(SKYLOUPE_PROGRAM), arguments);
        m_process.waitForStarted();
    }
    ~ProgramProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits until standard output holds `text`; answers whether it came.
    bool waitForOutput(const QString& text, int limitMs = 60000) {
        QElapsedTimer clock;
        clock.start();
        while (!output().contains(text) && m_process.state() == QProcess::Running && clock.elapsed() < limitMs) {
            m_process.waitForReadyRead(100);
        }
        return output().contains(text);
    }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    // Waits for the end; answers whether it ended by itself with `exitCode`.
    bool endedWith(int exitCode, int limitMs = 60000) {
        return m_process.waitForFinished(limitMs) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == exitCode;
    }
    QString output() {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output;
    }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QString m_output;
};

// Runs the program to its end with `input` on its standard input.
inline ProgramRun runProgramWithInput(const QStringList& arguments, const QByteArray& input) {
    if (qEnvironmentVariableIsEmpty("SKYLOUPE_STATE_DIR")) {
        throw std::logic_error("a test runs the program only inside an IsolatedHome");
    }
    QProcess process;
    process.start(QStringLiteral(SKYLOUPE_PROGRAM), arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The files of `folder` whose names say they were being written (".name.tmp<pid>-<random>").
inline QStringList halfWrittenFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".*.tmp*")}, QDir::Files | QDir::Hidden);
}

} // namespace skyloupe::test
