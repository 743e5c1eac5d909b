/*
 * Turns SIGTERM, SIGINT and SIGHUP into Qt signals by the self-pipe way: the handler writes the
 * signal number as one byte into a pipe, and a listener thread reads it and emits. The constructor
 * starts the listener before installing the handlers. After the first stop request, the listener
 * waits StopGrace for the destructor to set m_isEnding. If that does not happen, it removes the
 * pending temporary files and calls _exit.
 */
#include "service/service_signals.h"

#include "core/atomic_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace skyloupe {

namespace {

constexpr std::array<int, 3> ServiceSignalNumbers{SIGTERM, SIGINT, SIGHUP};
// No signal number is 0, so this byte can only be the destructor's wake-up.
constexpr char QuitListener = 0;

// The pipe's writing end, for the handler; only one ServiceSignals exists at a time.
int signalPipe = -1;
std::array<struct sigaction, 3> formerHandlers{};
std::array<bool, 3> isHandled{};

void passSignalOn(int signalNumber) {
    // write may change errno, which belongs to the code the signal interrupted.
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &byte, 1);
    errno = savedErrno;
}

} // namespace

ServiceSignals::ServiceSignals(int stoppedStatus) : m_stoppedStatus(stoppedStatus) {
    // On failure neither the listener nor any handler exists; isHandled stays all false, so the
    // destructor only skips its work.
    if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
        std::perror("skyloupe-uploader: cannot make the signal pipe");
        return;
    }
    signalPipe = m_pipe[1];
    m_listener = std::thread([this] { listen(); });
    for (std::size_t i = 0; i < ServiceSignalNumbers.size(); ++i) {
        struct sigaction current {};
        // A signal whose state cannot be read counts as ignored and is left alone.
        isHandled[i] = ::sigaction(ServiceSignalNumbers[i], nullptr, &current) == 0 && current.sa_handler != SIG_IGN;
        if (!isHandled[i]) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = passSignalOn;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(ServiceSignalNumbers[i], &action, &formerHandlers[i]);
    }
}

ServiceSignals::~ServiceSignals() {
    for (std::size_t i = 0; i < ServiceSignalNumbers.size(); ++i) {
        if (isHandled[i]) {
            ::sigaction(ServiceSignalNumbers[i], &formerHandlers[i], nullptr);
        }
    }
    if (!m_listener.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so the listener's wait predicate sees it; the byte written next
        // wakes a listener blocked in read.
        m_isEnding = true;
    }
    m_ending.notify_all();
    [[maybe_unused]] const ssize_t written = ::write(m_pipe[1], &QuitListener, 1);
    m_listener.join();
    signalPipe = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void ServiceSignals::listen() {
    bool isStopping = false;
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(m_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes read means the pipe's writing end is closed.
        if (got <= 0 || byte == QuitListener) {
            return;
        }
        // A reload is emitted each time, even during a stop.
        if (byte == SIGHUP) {
            emit reloadRequested();
            continue;
        }
        // Only the first SIGTERM or SIGINT asks to stop.
        if (isStopping) {
            continue;
        }
        isStopping = true;
        emit stopRequested();
        std::unique_lock lock(m_mutex);
        // false only when StopGrace passed with m_isEnding still unset.
        if (!m_ending.wait_for(lock, StopGrace, [this] { return m_isEnding; })) {
            // The event loop is held up: end now, leaving no half-written file behind.
            removePendingTemporaryFiles();
            std::fflush(stdout);
            ::_exit(m_stoppedStatus);
        }
    }
}

} // namespace skyloupe
