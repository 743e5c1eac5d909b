/*
 * Helpers shared by the tests: counting finished writes to one file through inotify, an
 * IsolatedHome that points the config and state variables at a temporary folder and later restores
 * them, running the built program with a changed environment, and small helpers to read, write and
 * inspect files. runProgram throws unless SKYLOUPE_STATE_DIR is set, which an IsolatedHome does.
 */
#include "test_support.h"

#include "core/program_state.h"
#include "core/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <stdexcept>

namespace skyloupe::test {

// inotify reports names relative to the watched folder, so only the file name is kept. The watch
// is on the parent folder, so a file renamed into place is seen as well.
FileWrites::FileWrites(const QString& path) : m_name(QFile::encodeName(QFileInfo(path).fileName())) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0 || ::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                        IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        // A failed watch is recorded as a test failure and not thrown, so the test goes on and
        // later counts read nothing.
        ADD_FAILURE() << "cannot watch " << path.toStdString() << ": " << std::strerror(errno);
    }
}

FileWrites::~FileWrites() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// The count adds up across calls: each call drains every queued event, and the non-blocking read
// fails once the queue is empty, which ends the loop. A write through a temporary file and a
// rename counts once, because the close happens under the temporary name.
int FileWrites::count() {
    alignas(inotify_event) char buffer[16384];
    ssize_t length = 0;
    while (m_fd >= 0 && (length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && m_name == event->name) {
                ++m_count;
            }
            // Events vary in length: a fixed header followed by len bytes of padded name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    return m_count;
}

IsolatedHome::IsolatedHome()
    : m_oldConfig(qgetenv("XDG_CONFIG_HOME")), m_oldState(qgetenv("XDG_STATE_HOME")),
      m_oldWritten(qgetenv("SKYLOUPE_STATE_DIR")) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/state")));
    // Setting this variable is what allows runProgram and ProgramProcess to start the program.
    qputenv("SKYLOUPE_STATE_DIR", QFile::encodeName(writtenFilesFolder()));
}

IsolatedHome::~IsolatedHome() {
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("XDG_STATE_HOME", m_oldState);
    qputenv("SKYLOUPE_STATE_DIR", m_oldWritten);
}

QString IsolatedHome::settingsFile() const {
    return SettingsStore::defaultFilePath();
}

QString IsolatedHome::writtenFilesFolder() const {
    return m_dir.path() + QStringLiteral("/written");
}

ProgramRun runProgram(const QStringList& arguments, const QStringList& environment) {
    if (qEnvironmentVariableIsEmpty("SKYLOUPE_STATE_DIR")) {
        throw std::logic_error("a test runs the program only inside an IsolatedHome");
    }
    QProcess process;
    QProcessEnvironment changed = QProcessEnvironment::systemEnvironment();
    // "NAME=value" sets a variable and a bare "NAME" removes it. The split is at the first '=', so
    // "A=b=c" sets A to "b=c".
    for (const QString& entry : environment) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0) {
            changed.remove(entry);
        } else {
            changed.insert(entry.left(equals), entry.mid(equals + 1));
        }
    }
    process.setProcessEnvironment(changed);
    process.start(QStringLiteral(SKYLOUPE_PROGRAM), arguments);
    // After at most 60 s the exit code and output are read, whether or not the program has
    // finished.
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll();
}

unsigned fileMode(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // 07777 keeps the permission bits, including setuid, setgid and sticky, and drops the file
    // type. A failed stat is recorded and gives 0.
    return info.st_mode & 07777;
}

void writeFile(const QString& path, const QByteArray& contents) {
    // Parent folders are made first, so a path inside a new folder can be written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

} // namespace skyloupe::test
