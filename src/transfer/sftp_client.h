#pragma once

#include "core/unique_fd.h"
#include "transfer/server_wait.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct ssh_key_struct;

namespace skyloupe {

// What an SFTP log-in needs.
struct SftpLogin {
    QString host; // "host", "host:port", "[IPv6]:port"; port 22 unless given
    QString user;
    QString password;      // for the password and keyboard-interactive methods
    QString keyFile;       // a private key in OpenSSH format; empty: no key
    QString keyPassphrase; // the key's passphrase; empty: none
    // The host key trusted by its fingerprint ("SHA256:..." as ssh-keygen -l prints it); empty: the
    // key must be in `knownHostsFile` for this host and port.
    QString trustedHostKey;
    QString knownHostsFile;
};

// Cuts a connection that stalls: while armed, a thread of its own (started by the first arm) shuts
// the watched socket down
// once the deadline passes without a new arm, which ends every wait on it at once. cut() does the
// same at any time from any thread, for the end of the program.
class StallGuard final {
public:
    StallGuard();
    ~StallGuard();
    StallGuard(const StallGuard&) = delete;
    StallGuard& operator=(const StallGuard&) = delete;

    // The socket to shut down (not owned; -1 none). Clears an earlier time-out.
    void watch(int fd);
    // Told that the server is waited for at each arm, and answered at each disarm (not owned; null:
    // none). Before the first arm.
    void setWaitWatch(ServerWaitWatch* waitWatch) { m_waitWatch = waitWatch; }
    // From now, the watched socket may go `timeoutMs` without another arm.
    void arm(int timeoutMs);
    void disarm();
    // Armed for its life: each guarded step holds one.
    class Armed {
    public:
        Armed(StallGuard& guard, int timeoutMs) : m_guard(guard) { m_guard.arm(timeoutMs); }
        ~Armed() { m_guard.disarm(); }
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;

    private:
        StallGuard& m_guard;
    };
    // Shuts the watched socket down now, and every one watched later until the guard goes.
    void cut();
    bool hasTimedOut() const;
    bool isCut() const { return m_cut; }
    // Readable once cut: for waits outside the socket (a connect).
    int wakeFd() const { return m_wake.get(); }
    const std::atomic<bool>& cutFlag() const { return m_cut; }

private:
    void run();
    void tellThread();

    mutable std::mutex m_lock; // guards m_fd, m_timedOut and the thread's start
    std::atomic<bool> m_stopping{false};
    int m_fd = -1;
    ServerWaitWatch* m_waitWatch = nullptr;
    std::atomic<std::chrono::steady_clock::rep> m_deadline{0};
    std::atomic<bool> m_armed{false};
    bool m_timedOut = false;
    std::atomic<bool> m_cut{false};
    const UniqueFd m_wake;    // readable once cut
    const UniqueFd m_changed; // wakes the thread: armed after a pause, or stopping
    std::thread m_thread;     // joined by the destructor, before anything it uses goes
};

// The program's SFTP client, on libssh: one SSH session with one SFTP channel, files stored whole,
// renamed and removed in one remote folder. Blocking calls; no step waits longer than timeoutMs
// without progress. Not thread-safe itself (callers serialise its use) except abort().
class SftpClient final {
public:
    SftpClient();
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Milliseconds any step may go without progress.
    int timeoutMs = 300000;

    enum class Failure {
        None,
        Unreachable,    // no TCP connection
        HostKeyUnknown, // neither trusted nor in known_hosts: serverFingerprint() tells it
        HostKeyChanged, // not the key trusted or known for the host: expectedFingerprint() too
        LoginRefused,   // no offered method took the log-in: offeredMethods() tells which there were
        KeyFile,        // the private key cannot be used: keyFileProblem() tells why
        Session,        // the SSH session failed or was cut
        TimedOut,       // a step went timeoutMs without progress
        Remote,         // the SFTP server refused a request
        FolderInTheWay, // a folder has the name a file was to be written or renamed to (the detail)
        NotWritten,     // the server could not write the file (the detail): a full disk gives this
        LocalFile,      // the picture file cannot be read
    };
    Failure failure() const { return m_failure; }
    // The details of the failure, printable: the library's or the server's words (for KeyFile the
    // file's path, with the system's words where it cannot be read).
    const QString& failureDetail() const { return m_failureDetail; }
    // Why the key file could not be used.
    enum class KeyFileProblem {
        None,
        Missing,           // there is no such file
        Unreadable,        // it cannot be opened or read
        NotRegular,        // a folder, FIFO, device or socket
        TooLarge,          // far larger than a key file
        NotAKey,           // it holds no private key that can be used
        PassphraseMissing, // the key is encrypted and no passphrase was given
        PassphraseWrong,   // the key is encrypted and the passphrase given does not open it
    };
    KeyFileProblem keyFileProblem() const { return m_keyFileProblem; }

    // Connects, checks the host key, logs in and opens the SFTP channel; closes any session before.
    bool open(const SftpLogin& login);
    void close();
    bool isOpen() const;
    // Whether the session is open and the server has not ended it meanwhile; closes one it ended.
    bool isAlive();

    // The host key's fingerprint of the latest session ("SHA256:..."), and the one expected instead
    // when it was refused as changed.
    const QString& serverFingerprint() const { return m_serverFingerprint; }
    const QString& expectedFingerprint() const { return m_expectedFingerprint; }
    // The log-in methods the server offered, comma separated.
    const QString& offeredMethods() const { return m_offeredMethods; }

    // The folder the names below are in; checked to be a folder. Empty: the log-in folder.
    bool changeDirectory(const QString& directory);
    // Stores the local file under `remoteName`; what a failed transfer wrote stays there.
    bool storeFile(const QString& localFile, const QString& remoteName);
    // Whether the server replaces a file atomically on request (posix-rename@openssh.com).
    bool offersAtomicReplace() const;
    // Renames `from` over `to`, atomically where the server offers it; else a plain rename, which
    // servers refuse while `to` exists (fileExists() then tells).
    bool replaceFile(const QString& from, const QString& to);
    bool deleteFile(const QString& name);
    bool fileExists(const QString& name);

    // Fails the step under way and every later one at once; from any thread.
    void abort();
    // Told of every wait for the server and the step it belongs to (not owned; null: none).
    void setWaitWatch(ServerWaitWatch* waitWatch);

private:
    bool fail(Failure failure, const QString& detail);
    // Starts a step on the open session: the failure of an earlier step forgotten; false, failed, with
    // no session open.
    bool beginStep();
    bool failFromSession(const QString& step);
    // Fails a request on `name` that the server refused with its bare "Failure", which is all that
    // OpenSSH's server says for most of what goes wrong: a folder in the way where there is one,
    // else `otherwise` (NotWritten for a write, the server's words for anything else).
    bool failOnName(const QString& name, Failure otherwise);
    bool isFolder(const QByteArray& path);
    // open()'s work after the fields are reset; what it leaves open on failure, open() closes.
    bool openSession(const SftpLogin& login);
    bool checkHostKey(const SftpLogin& login);
    static QString knownFingerprint(const SftpLogin& login);
    bool logIn(const SftpLogin& login);
    bool importKey(const SftpLogin& login, ssh_key_struct*& key);
    struct ExtendedReply {
        quint8 type;
        QByteArray body;
    };
    std::optional<ExtendedReply> extendedRequest(const QByteArray& name, const QByteArray& arguments);
    bool posixRename(const QString& from, const QString& to);
    std::size_t largestWrite();

    // Bytes of one write: every server takes 32 KiB, the size the protocol promises; OpenSSH's take
    // up to 255 KiB, and say so.
    static constexpr std::size_t SafeWrite = std::size_t{32} * 1024;
    static constexpr std::size_t LargestWrite = std::size_t{255} * 1024;
    std::size_t m_writeSize = SafeWrite;
    QByteArray remotePath(const QString& name) const;

    struct Session;
    std::unique_ptr<Session> m_session;
    UniqueFd m_socket; // ours; libssh works on a duplicate, so shutting this down cuts both
    QString m_directory;
    Failure m_failure = Failure::None;
    QString m_failureDetail;
    KeyFileProblem m_keyFileProblem = KeyFileProblem::None;
    QString m_serverFingerprint;
    QString m_expectedFingerprint;
    QString m_offeredMethods;
    ServerWaitWatch* m_waitWatch = nullptr;
    void setStep(ServerStep step);
    StallGuard m_guard;
};

} // namespace skyloupe
