/*
 * Drives one SFTP session through libssh to store pictures. open connects a TCP socket and hands
 * libssh a blocking duplicate of it, then checks the host key, logs in and starts SFTP. After
 * that, changeDirectory, storeFile, replaceFile, deleteFile and fileExists each run one step
 * against the folder set last. Every blocking libssh call is bracketed by StallGuard, whose own
 * thread shuts the socket down when an armed deadline passes or abort cuts it, so libssh returns
 * with an error. failFromSession then tells a time-out, a stop and a server status apart, and the
 * first cause of a step's failure is kept in m_failure and m_failureDetail.
 */
#include "transfer/sftp_client.h"

#include "core/ssh_key_file.h"
#include "transfer/net_socket.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe {

// Two non-blocking eventfds: cut writes m_wake, and tellThread writes m_changed only to wake run's
// poll so it looks again at the arm and the deadline.
StallGuard::StallGuard()
    : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_changed(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StallGuard::~StallGuard() {
    // Set before the word, so run, woken even from a poll without limit, sees it at the loop's
    // test and returns before the join.
    m_stopping = true;
    tellThread();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void StallGuard::tellThread() {
    const std::uint64_t one = 1;
    // Adds one to the eventfd counter; a failed write is ignored, because a counter already above
    // zero still wakes poll.
    [[maybe_unused]] const ssize_t written = ::write(m_changed.get(), &one, sizeof(one));
}

// Each new socket, or none (-1), starts unarmed and not timed out. A cut that came before this
// socket existed shuts it at once, so the first step on it fails without waiting.
void StallGuard::watch(int fd) {
    std::lock_guard lock(m_lock);
    m_fd = fd;
    m_armed = false;
    m_timedOut = false;
    if (m_cut && fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void StallGuard::arm(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Stored as the steady clock's tick count in an atomic, so run reads it without m_lock.
    m_deadline = deadline.time_since_epoch().count();
    if (m_waitWatch) {
        m_waitWatch->waiting();
    }
    // Only an arm after a disarm wakes the thread: it waits for the deadline it last saw, and then
    // for the one set meanwhile. Progress costs no wake-up.
    if (!m_armed.exchange(true)) {
        // Under m_lock, so starting the thread does not race the destructor's join.
        std::lock_guard lock(m_lock);
        // The thread starts with the first guarded step: a program that never uses SFTP has none.
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { run(); });
        }
        tellThread();
    }
}

void StallGuard::disarm() {
    // Only the flag is cleared: run, still waiting for the old deadline, wakes at it, finds
    // nothing armed and then polls without a limit until the next arm.
    m_armed = false;
    if (m_waitWatch) {
        m_waitWatch->answered();
    }
}

void StallGuard::cut() {
    std::lock_guard lock(m_lock);
    // Once set, watch shuts every socket it is given later, and open refuses to connect.
    m_cut = true;
    const std::uint64_t one = 1;
    // The eventfd write ends a connect that waits on it; the shutdown ends a blocking libssh read
    // or write on the socket in use.
    [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof(one));
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_RDWR);
    }
}

bool StallGuard::hasTimedOut() const {
    std::lock_guard lock(m_lock);
    return m_timedOut;
}

// Waits in poll(), on the monotonic clock, for the deadline or a word from tellThread.
void StallGuard::run() {
    using Clock = std::chrono::steady_clock;
    while (!m_stopping) {
        int waitMs = -1;
        if (m_armed) {
            const Clock::time_point deadline{Clock::duration(m_deadline.load())};
            const Clock::duration left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                std::lock_guard lock(m_lock);
                // The exchange consumes the arm, so the time-out is taken once; the loop then
                // waits without limit until arm wakes it. A disarm that came first leaves nothing
                // to time out.
                if (m_armed.exchange(false)) {
                    m_timedOut = true;
                    if (m_fd >= 0) {
                        ::shutdown(m_fd, SHUT_RDWR);
                    }
                }
                // Loops back instead of polling, so m_stopping is checked again.
                continue;
            }
            // Rounded up so poll never wakes just before the deadline and spins: 1.2 ms left gives
            // 2 ms. A far deadline is clamped to INT_MAX milliseconds.
            waitMs = int(std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX));
        }
        pollfd entry{m_changed.get(), POLLIN, 0};
        if (::poll(&entry, 1, waitMs) > 0) {
            // Drains the counter, so the next poll blocks again until a new word comes.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_changed.get(), &count, sizeof(count));
        }
    }
}

namespace {

// AES-GCM first: with the processor's AES instructions it is the fastest of the ciphers OpenSSH
// offers, and as sound as ChaCha20-Poly1305, which follows for servers without it.
constexpr const char* PreferredCiphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                                         "aes256-ctr,aes192-ctr,aes128-ctr";

QString fromSsh(const char* text) {
    // A null text from libssh becomes empty; surrounding whitespace is dropped.
    return QString::fromUtf8(text ? text : "").trimmed();
}

// Example: PUBLICKEY and PASSWORD set gives "publickey, password". Bits outside the five listed
// are left out, and no known bit gives "none".
QString methodNames(int methods) {
    QStringList names;
    const std::array<std::pair<int, const char*>, 5> known{{
        {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
        {SSH_AUTH_METHOD_PASSWORD, "password"},
        {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
        {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
        {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
    }};
    for (const auto& [bit, name] : known) {
        if (methods & bit) {
            names << QString::fromLatin1(name);
        }
    }
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

// The SHA-256 fingerprint of `key` as ssh-keygen -l prints it ("SHA256:" and unpadded base 64).
QString fingerprintOf(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) {
        // An empty fingerprint on failure; knownFingerprint skips such a key and goes on with the
        // next line.
        return {};
    }
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    QString fingerprint = QString::fromLatin1(text ? text : "");
    // Both buffers belong to libssh and are freed with its own calls.
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
    return fingerprint;
}

void appendUint32(QByteArray& buffer, quint32 value) {
    // Big-endian, as SFTP encodes integers: 0x01020304 gives the bytes 01 02 03 04.
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    buffer.append(bytes, 4);
}

void appendString(QByteArray& buffer, const QByteArray& text) {
    // An SSH string: its byte length as a uint32, then the bytes, with no terminator.
    appendUint32(buffer, quint32(text.size()));
    buffer.append(text);
}

quint32 uint32At(const QByteArray& buffer, qsizetype offset) {
    // Goes through quint8 so a byte above 127 is not sign-extended into the upper bits. Callers
    // make sure that offset + 4 fits the buffer.
    const auto byte = [&](qsizetype i) { return quint32(quint8(buffer.at(offset + i))); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Reads exactly `size` bytes of the channel.
bool readChannel(ssh_channel channel, QByteArray& into, qsizetype size) {
    into.resize(size);
    qsizetype done = 0;
    while (done < size) {
        const int read = ssh_channel_read(channel, into.data() + done, uint32_t(size - done), 0);
        // End of data or an error both fail, since a partly read message cannot be completed.
        if (read <= 0) {
            return false;
        }
        done += read;
    }
    return true;
}

} // namespace

// The SSH session and the duplicate of the client's socket it works on. libssh (0.10) leaves a socket
// given to it open when the session goes, so the session closes it then: only while that number
// still names the same socket (the client's own, still open, keeps it from being reused), so that a
// libssh that closed it after all never makes this close another file that got its number.
struct SftpClient::Session {
    ssh_session ssh = nullptr;
    sftp_session sftp = nullptr;
    int fd = -1;
    // Device and inode of the duplicate as it was made, compared again in the destructor.
    struct stat socket {};

    ~Session() {
        // The SFTP session goes before the SSH session it runs on.
        if (sftp) {
            sftp_free(sftp);
        }
        if (ssh) {
            // The goodbye is sent here, while the guard that close armed can still cut a server
            // that stops reading.
            ssh_disconnect(ssh);
            ssh_free(ssh);
        }
        struct stat now {};
        if (fd >= 0 && ::fstat(fd, &now) == 0 && now.st_dev == socket.st_dev && now.st_ino == socket.st_ino) {
            ::close(fd);
        }
    }
};

SftpClient::SftpClient() = default;

SftpClient::~SftpClient() {
    close();
}

bool SftpClient::beginStep() {
    m_failure = Failure::None;
    // Clears the last step's cause so fail records this step's first one; without a live session
    // the step fails as Session.
    return isOpen() || fail(Failure::Session, QStringLiteral("not connected"));
}

bool SftpClient::fail(Failure failure, const QString& detail) {
    // Only the first cause is kept, so a later, derived failure, such as the close after a failed
    // write, does not hide it.
    if (m_failure == Failure::None) {
        m_failure = failure;
        m_failureDetail = detail;
    }
    return false;
}

// Fails the step with what the session says, or with the time-out that cut it.
bool SftpClient::failFromSession(const QString& step) {
    // Checked first: the guard's shutdown also makes libssh report a broken connection, which
    // would otherwise read as a session failure.
    if (m_guard.hasTimedOut()) {
        return fail(Failure::TimedOut, step);
    }
    QString detail = m_session ? fromSsh(ssh_get_error(m_session->ssh)) : QString();
    if (m_guard.isCut()) {
        detail = QStringLiteral("stopped");
    }
    // Only a real SFTP status from the server becomes Remote, with libssh's text or the status
    // number. End of file and a lost or missing connection count as Session, and so does anything
    // after a cut.
    if (m_session && m_session->sftp && !m_guard.isCut()) {
        const int code = sftp_get_error(m_session->sftp);
        if (code != SSH_FX_OK && code != SSH_FX_EOF && code != SSH_FX_CONNECTION_LOST && code != SSH_FX_NO_CONNECTION) {
            return fail(Failure::Remote, detail.isEmpty() ? QStringLiteral("SFTP status %1").arg(code) : detail);
        }
    }
    return fail(Failure::Session, detail.isEmpty() ? step : step + QStringLiteral(": ") + detail);
}

// Has no arm of its own: every caller is inside a step whose guard is already armed. A failed stat
// counts as no folder.
bool SftpClient::isFolder(const QByteArray& path) {
    const sftp_attributes attributes = sftp_stat(m_session->sftp, path.constData());
    if (!attributes) {
        return false;
    }
    const bool folder = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
    sftp_attributes_free(attributes);
    return folder;
}

bool SftpClient::failOnName(const QString& name, Failure otherwise) {
    // Only the generic SSH_FX_FAILURE, which servers give for many causes, is looked into further,
    // by checking whether a folder stands in the way.
    if (m_guard.hasTimedOut() || m_guard.isCut() || !m_session || !m_session->sftp ||
        sftp_get_error(m_session->sftp) != SSH_FX_FAILURE) {
        return failFromSession(name);
    }
    const QByteArray path = remotePath(name);
    if (isFolder(path)) {
        return fail(Failure::FolderInTheWay, QString::fromUtf8(path));
    }
    // `otherwise` decides what a generic failure with no folder there becomes: NotWritten with the
    // full path, or the session's own account.
    return otherwise == Failure::NotWritten ? fail(Failure::NotWritten, QString::fromUtf8(path))
                                            : failFromSession(name);
}

bool SftpClient::isOpen() const {
    // All three are needed: a session object, a started SFTP subsystem and a live SSH connection.
    return m_session && m_session->sftp && ssh_is_connected(m_session->ssh);
}

bool SftpClient::isAlive() {
    if (isOpen()) {
        // Takes in what the server sent meanwhile: its goodbye, or the connection's end.
        const int state = ssh_channel_poll_timeout(m_session->sftp->channel, 0, 0);
        if (state != SSH_ERROR && state != SSH_EOF && ssh_is_connected(m_session->ssh)) {
            return true;
        }
    }
    // A dead session is dropped here, so the next open starts from nothing.
    close();
    return false;
}

void SftpClient::close() {
    // The goodbye counts as a LogOut wait for the watch.
    setStep(ServerStep::LogOut);
    {
        const StallGuard::Armed armed(m_guard, timeoutMs); // a server that stops reading does not hold the goodbye
        m_session.reset();
    }
    // The guard lets go of the number before the socket is closed, so a late time-out or cut
    // cannot shut down a socket that the system hands out again under that number.
    m_guard.watch(-1);
    m_socket.reset();
}

void SftpClient::abort() {
    // Only flags and shuts, and may run on another thread; the session is left to the thread that
    // uses it.
    m_guard.cut();
}

void SftpClient::setWaitWatch(ServerWaitWatch* waitWatch) {
    m_waitWatch = waitWatch;
    // The guard brackets each armed span with the same watch, so every guarded libssh call is
    // reported as a wait.
    m_guard.setWaitWatch(waitWatch);
}

void SftpClient::setStep(ServerStep step) {
    if (m_waitWatch) {
        m_waitWatch->setStep(step);
    }
}

bool SftpClient::open(const SftpLogin& login) {
    close();
    // Every result of the last attempt is cleared, so no fingerprint, offered method or folder of
    // an earlier server is read after this one.
    m_failure = Failure::None;
    m_failureDetail.clear();
    m_keyFileProblem = KeyFileProblem::None;
    m_serverFingerprint.clear();
    m_expectedFingerprint.clear();
    m_offeredMethods.clear();
    m_directory.clear();
    // After abort, no new connection is tried.
    if (m_guard.isCut()) {
        return fail(Failure::Session, QStringLiteral("stopped"));
    }
    // A failed attempt leaves nothing open: a connection kept after a refused log-in would count
    // against the server's limit of connections not logged in yet, until it refuses everyone.
    if (!openSession(login)) {
        close();
        return false;
    }
    return true;
}

bool SftpClient::openSession(const SftpLogin& login) {
    // Port 22 when the host text names none.
    const HostAndPort target = splitHostAndPort(login.host, QStringLiteral("22"));
    QString unreachable = QStringLiteral("the host name is not known");
    setStep(ServerStep::Connect);
    // Addresses are tried in turn, IPv4 first, until one connects, and the error of the last
    // failed one is reported. When there is no address at all, the unknown-host text stays.
    for (const sockaddr_storage& address : addressesOf(target)) {
        // Each attempt is a wait of its own, with its own full time-out, so a dead address does
        // not use up the next one's time.
        const ServerWaitWatch::Waiting waiting(m_waitWatch);
        m_socket.reset(connectSocket(address, QDeadlineTimer(timeoutMs), m_guard.wakeFd(), m_guard.cutFlag()));
        if (m_socket.isOpen()) {
            break;
        }
        unreachable = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!m_socket.isOpen()) {
        return fail(Failure::Unreachable, unreachable);
    }
    // libssh works in blocking mode on a duplicate (see Session).
    const int flags = ::fcntl(m_socket.get(), F_GETFL);
    ::fcntl(m_socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    // From here a time-out or cut shuts this socket, which also ends blocking calls on the
    // duplicate, since both name one connection.
    m_guard.watch(m_socket.get());

    m_session = std::make_unique<Session>();
    m_session->ssh = ssh_new();
    ssh_session ssh = m_session->ssh;
    const QByteArray host = target.host.toUtf8();
    const unsigned int port = target.port.toUInt();
    const QByteArray user = login.user.toUtf8();
    const QByteArray knownHosts = login.knownHostsFile.toUtf8();
    // CLOEXEC, so a process started later does not inherit the duplicate.
    socket_t fd = ::fcntl(m_socket.get(), F_DUPFD_CLOEXEC, 0);
    // Only a duplicate whose identity was recorded becomes the session's; otherwise it stays with
    // this function.
    if (fd >= 0 && ::fstat(fd, &m_session->socket) == 0) {
        m_session->fd = fd;
    }
    const bool readConfig = false; // what the user's ~/.ssh/config says does not change where pictures go
    // libssh's own time-out (ten seconds unless set) stays behind the guard's, which decides.
    const long timeoutSeconds = timeoutMs / 1000 + 5;
    // The descriptor is set last, after m_session->fd has been checked, so libssh is only given a
    // descriptor that the session's destructor will close.
    if (!ssh || ssh_options_set(ssh, SSH_OPTIONS_HOST, host.constData()) != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &readConfig) != SSH_OK ||
        (!user.isEmpty() && ssh_options_set(ssh, SSH_OPTIONS_USER, user.constData()) != SSH_OK) ||
        ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData()) != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &timeoutSeconds) != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_CIPHERS_C_S, PreferredCiphers) != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_CIPHERS_S_C, PreferredCiphers) != SSH_OK || m_session->fd < 0 ||
        ssh_options_set(ssh, SSH_OPTIONS_FD, &fd) != SSH_OK) {
        // A duplicate the session did not take is closed here; one it holds is closed by its
        // destructor.
        if (fd >= 0 && m_session->fd < 0) {
            ::close(fd);
        }
        return failFromSession(QStringLiteral("the SSH session could not be set up"));
    }
    setStep(ServerStep::Greeting);
    // The guard is armed from here on; logIn and the SFTP start arm it again, so each of their
    // exchanges gets a full time-out of its own.
    const StallGuard::Armed armed(m_guard, timeoutMs);
    if (ssh_connect(ssh) != SSH_OK) {
        return failFromSession(QStringLiteral("the SSH key exchange failed"));
    }
    // Nothing of the log-in goes out before the host key is checked.
    setStep(ServerStep::LogIn);
    if (!checkHostKey(login) || !logIn(login)) {
        return false;
    }
    // A fresh deadline for starting SFTP, so the time spent logging in does not count against it.
    m_guard.arm(timeoutMs);
    m_session->sftp = sftp_new(ssh);
    if (!m_session->sftp || sftp_init(m_session->sftp) != SSH_OK) {
        return failFromSession(QStringLiteral("the server offers no SFTP"));
    }
    // Asked once per session, before any transfer, so the reply is the next message on the
    // channel.
    m_writeSize = largestWrite();
    return true;
}

bool SftpClient::checkHostKey(const SftpLogin& login) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session->ssh, &key) != SSH_OK) {
        return failFromSession(QStringLiteral("the server sent no host key"));
    }
    m_serverFingerprint = fingerprintOf(key);
    ssh_key_free(key);
    // A fingerprint given in the settings replaces the known hosts file. It alone decides, with no
    // fallback to the file when it differs.
    if (!login.trustedHostKey.trimmed().isEmpty()) {
        if (login.trustedHostKey.trimmed() == m_serverFingerprint) {
            return true;
        }
        m_expectedFingerprint = login.trustedHostKey.trimmed();
        // Expected and found fingerprints are both kept, for the caller to show side by side.
        return fail(Failure::HostKeyChanged, {});
    }
    switch (ssh_session_is_known_server(m_session->ssh)) {
    case SSH_KNOWN_HOSTS_OK:
        return true;
    case SSH_KNOWN_HOSTS_CHANGED:
    // OTHER means the file knows this host under another key type, which is treated as a changed
    // key.
    case SSH_KNOWN_HOSTS_OTHER:
        m_expectedFingerprint = knownFingerprint(login);
        return fail(Failure::HostKeyChanged, {});
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    // Nothing is added to the known hosts file here; the caller gets m_serverFingerprint to
    // confirm.
    case SSH_KNOWN_HOSTS_UNKNOWN:
        return fail(Failure::HostKeyUnknown, {});
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    // An error reading the known hosts is reported as an unknown host, with libssh's reason.
    return fail(Failure::HostKeyUnknown, fromSsh(ssh_get_error(m_session->ssh)));
}

// The fingerprint of the first key that the known hosts file has for the host and port.
QString SftpClient::knownFingerprint(const SftpLogin& login) {
    const HostAndPort target = splitHostAndPort(login.host, QStringLiteral("22"));
    // Known hosts files name a host on a port other than 22 as [host]:port. Example: "nas:2222" is
    // looked up as "[nas]:2222".
    const QByteArray host =
        (target.port == QStringLiteral("22") ? target.host : QStringLiteral("[%1]:%2").arg(target.host, target.port))
            .toUtf8();
    QFile file(login.knownHostsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ssh_knownhosts_entry* entry = nullptr;
        // Blank lines, comments and lines that do not give an entry for this host are skipped, and
        // an entry returned anyway is freed.
        if (!line.isEmpty() && !line.startsWith('#') &&
            ssh_known_hosts_parse_line(host.constData(), line.constData(), &entry) == SSH_OK && entry) {
            QString fingerprint = entry->publickey ? fingerprintOf(entry->publickey) : QString();
            ssh_knownhosts_entry_free(entry);
            // A key whose fingerprint cannot be computed does not end the search.
            if (!fingerprint.isEmpty()) {
                return fingerprint;
            }
        } else if (entry) {
            ssh_knownhosts_entry_free(entry);
        }
    }
    return {};
}

// Reads the key file (only a regular file of a key's size: see readSshKeyFile) and imports its key.
bool SftpClient::importKey(const SftpLogin& login, ssh_key& key) {
    using Status = SshKeyFileContents::Status;
    const SshKeyFileContents contents = readSshKeyFile(login.keyFile);
    // Each refusal keeps its cause in m_keyFileProblem for the caller and fails the log-in as
    // KeyFile.
    const auto refuse = [&](KeyFileProblem problem, const QString& detail) {
        m_keyFileProblem = problem;
        return fail(Failure::KeyFile, detail);
    };
    switch (contents.status) {
    case Status::Read:
        break;
    case Status::Missing:
        return refuse(KeyFileProblem::Missing, login.keyFile);
    case Status::Unreadable:
        return refuse(KeyFileProblem::Unreadable,
                      login.keyFile + QStringLiteral(" (") + contents.problem + QStringLiteral(")"));
    case Status::NotRegular:
        return refuse(KeyFileProblem::NotRegular, login.keyFile);
    case Status::TooLarge:
        return refuse(KeyFileProblem::TooLarge, login.keyFile);
    }
    const QByteArray passphrase = login.keyPassphrase.toUtf8();
    // An empty passphrase is passed as null, so an unencrypted key imports without one.
    if (ssh_pki_import_privkey_base64(contents.text.constData(),
                                      passphrase.isEmpty() ? nullptr : passphrase.constData(), nullptr, nullptr,
                                      &key) == SSH_OK) {
        return true;
    }
    // If the text shows no passphrase, a failed import means libssh reads no key in it; if it
    // does, the passphrase is missing or wrong.
    if (!privateKeyTextHasPassphrase(contents.text)) {
        return refuse(KeyFileProblem::NotAKey, login.keyFile);
    }
    return refuse(passphrase.isEmpty() ? KeyFileProblem::PassphraseMissing : KeyFileProblem::PassphraseWrong,
                  login.keyFile);
}

bool SftpClient::logIn(const SftpLogin& login) {
    ssh_session ssh = m_session->ssh;
    m_guard.arm(timeoutMs);
    // The "none" method goes first: a server may let the user in without credentials, and its
    // refusal makes the list of offered methods available.
    int result = ssh_userauth_none(ssh, nullptr);
    if (result == SSH_AUTH_SUCCESS) {
        return true;
    }
    if (result == SSH_AUTH_ERROR) {
        return failFromSession(QStringLiteral("the log-in failed"));
    }
    int methods = ssh_userauth_list(ssh, nullptr);
    m_offeredMethods = methodNames(methods);
    bool keyTried = false;
    bool passwordTried = false;
    bool interactiveTried = false;
    // Each method the server offers, in the order: the key, the password, then keyboard-interactive
    // answered with the password. A partial success goes on with what the server wants next.
    while (true) {
        m_guard.arm(timeoutMs);
        // The key is tried only when a key file is set. A key file that cannot be used ends the
        // log-in instead of falling through to the password.
        if (!login.keyFile.isEmpty() && !keyTried && (methods & SSH_AUTH_METHOD_PUBLICKEY)) {
            keyTried = true;
            ssh_key key = nullptr;
            if (!importKey(login, key)) {
                return false;
            }
            result = ssh_userauth_publickey(ssh, nullptr, key);
            ssh_key_free(key);
        } else if (!passwordTried && (methods & SSH_AUTH_METHOD_PASSWORD) &&
                   (login.keyFile.isEmpty() || !login.password.isEmpty())) {
            passwordTried = true;
            result = ssh_userauth_password(ssh, nullptr, login.password.toUtf8().constData());
        } else if (!interactiveTried && (methods & SSH_AUTH_METHOD_INTERACTIVE) &&
                   (login.keyFile.isEmpty() || !login.password.isEmpty())) {
            interactiveTried = true;
            const QByteArray password = login.password.toUtf8();
            result = ssh_userauth_kbdint(ssh, nullptr, nullptr);
            // At most eight rounds of prompts; a server still asking after that falls through to
            // the next method, just as a refusal does.
            for (int round = 0; result == SSH_AUTH_INFO && round < 8; ++round) {
                const int prompts = ssh_userauth_kbdint_getnprompts(ssh);
                for (int i = 0; i < prompts; ++i) {
                    char echo = 0;
                    ssh_userauth_kbdint_getprompt(ssh, unsigned(i), &echo);
                    // The hidden answer is the password; shown ones are not asked of a program.
                    ssh_userauth_kbdint_setanswer(ssh, unsigned(i), echo ? "" : password.constData());
                }
                result = ssh_userauth_kbdint(ssh, nullptr, nullptr);
            }
        } else {
            // Nothing left to try: LoginRefused names the methods the server offered, so the
            // caller can tell what it would accept.
            return fail(Failure::LoginRefused, m_offeredMethods);
        }
        if (result == SSH_AUTH_SUCCESS) {
            return true;
        }
        if (result == SSH_AUTH_ERROR) {
            return failFromSession(QStringLiteral("the log-in failed"));
        }
        // A refusal keeps the list, and the next untried method runs. A partial success replaces
        // the list with what the server wants next, and methods already tried are not tried again.
        if (result == SSH_AUTH_PARTIAL) {
            methods = ssh_userauth_list(ssh, nullptr);
            m_offeredMethods = methodNames(methods);
        }
    }
}

QByteArray SftpClient::remotePath(const QString& name) const {
    // With no folder set, the name stays relative to the folder the server starts in.
    if (m_directory.isEmpty()) {
        return name.toUtf8();
    }
    QString directory = m_directory;
    // Example: "/pics//" becomes "/pics", so "a.jpg" gives "/pics/a.jpg"; "/" stays as it is and
    // gives "/a.jpg".
    while (directory.size() > 1 && directory.endsWith(QLatin1Char('/'))) {
        directory.chop(1);
    }
    return (directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name).toUtf8();
}

bool SftpClient::changeDirectory(const QString& directory) {
    // Cleared first, so after a failed change, names are relative to the start folder and never to
    // the old folder.
    m_directory.clear();
    if (directory.isEmpty()) {
        // An empty folder means the start folder, which needs no round trip and not even a
        // session.
        m_failure = Failure::None;
        return true;
    }
    if (!beginStep()) {
        return false;
    }
    setStep(ServerStep::Folder);
    sftp_attributes attributes = nullptr;
    {
        const StallGuard::Armed armed(m_guard, timeoutMs);
        // The folder is checked, not entered: remotePath puts it in front of every later name.
        attributes = sftp_stat(m_session->sftp, directory.toUtf8().constData());
    }
    if (!attributes) {
        return failFromSession(directory);
    }
    const bool isFolder = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
    sftp_attributes_free(attributes);
    if (!isFolder) {
        return fail(Failure::Remote, QStringLiteral("not a folder"));
    }
    m_directory = directory;
    return true;
}

bool SftpClient::storeFile(const QString& localFile, const QString& remoteName) {
    if (!beginStep()) {
        return false;
    }
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly)) {
        // A local file that cannot be opened fails the step before anything is sent.
        return fail(Failure::LocalFile, file.errorString());
    }
    setStep(ServerStep::Transfer);
    const QByteArray path = remotePath(remoteName);
    const StallGuard::Armed armed(m_guard, timeoutMs);
    // O_TRUNC rewrites an existing file of that name from its start, and 0644 is the mode of a new
    // one.
    sftp_file remote = sftp_open(m_session->sftp, path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!remote) {
        return failOnName(remoteName, Failure::Remote);
    }
    // The buffer holds one write of the size that largestWrite chose for this session.
    std::vector<char> buffer(m_writeSize);
    bool written = true;
    while (written) {
        const qint64 read = file.read(buffer.data(), qint64(buffer.size()));
        if (read < 0) {
            written = fail(Failure::LocalFile, file.errorString());
            break;
        }
        if (read == 0) {
            break;
        }
        qint64 sent = 0;
        while (sent < read) {
            m_guard.arm(timeoutMs); // each write is progress
            const ssize_t count = sftp_write(remote, buffer.data() + sent, std::size_t(read - sent));
            // sftp_write may take fewer bytes than it is given, and the rest goes in the next
            // round. A result of zero or less ends the file as NotWritten, or with the server's
            // own cause.
            if (count <= 0) {
                written = failOnName(remoteName, Failure::NotWritten);
                break;
            }
            sent += count;
        }
    }
    // The close is where some servers report a failed write.
    if (sftp_close(remote) != SSH_NO_ERROR && written) {
        written = failOnName(remoteName, Failure::NotWritten);
    }
    return written;
}

bool SftpClient::offersAtomicReplace() const {
    return isOpen() && sftp_extension_supported(m_session->sftp, "posix-rename@openssh.com", "1") != 0;
}

// OpenSSH's extensions that this libssh has no call for (posix-rename@openssh.com and
// limits@openssh.com) go as one SSH_FXP_EXTENDED message on the SFTP channel, whose reply is read
// back before anything else is sent: every earlier request has been answered, so the reply is the
// next message on the channel. The reply's type, and its body after the request's id; nothing when
// the session failed.
std::optional<SftpClient::ExtendedReply> SftpClient::extendedRequest(const QByteArray& name,
                                                                     const QByteArray& arguments) {
    constexpr quint8 SshFxpExtended = 200;
    sftp_session sftp = m_session->sftp;
    // Counts on the counter libssh uses for its own requests, so this id never clashes with one of
    // them.
    const quint32 id = ++sftp->id_counter; // as libssh numbers its own requests
    QByteArray body;
    body.append(char(SshFxpExtended));
    appendUint32(body, id);
    appendString(body, name);
    body.append(arguments);
    QByteArray message;
    // The packet is the body's length as a uint32, followed by the type byte, the id, the name and
    // the arguments, which the caller has already encoded.
    appendUint32(message, quint32(body.size()));
    message.append(body);
    if (ssh_channel_write(sftp->channel, message.constData(), uint32_t(message.size())) != int(message.size())) {
        return std::nullopt;
    }
    QByteArray length;
    QByteArray reply;
    // The length must cover at least the type and the id (5 bytes) and at most 64 KiB, so a
    // garbled stream cannot make this allocate much; the id must match the request's.
    if (!readChannel(sftp->channel, length, 4) || uint32At(length, 0) < 5 || uint32At(length, 0) > 64 * 1024 ||
        !readChannel(sftp->channel, reply, qsizetype(uint32At(length, 0))) || uint32At(reply, 1) != id) {
        return std::nullopt;
    }
    // The body starts after the type byte and the four id bytes.
    return ExtendedReply{quint8(reply.at(0)), reply.mid(5)};
}

bool SftpClient::posixRename(const QString& from, const QString& to) {
    constexpr quint8 SshFxpStatus = 101;
    QByteArray arguments;
    appendString(arguments, remotePath(from));
    appendString(arguments, remotePath(to));
    const std::optional<ExtendedReply> reply =
        extendedRequest(QByteArrayLiteral("posix-rename@openssh.com"), arguments);
    if (!reply) {
        return failFromSession(to);
    }
    // A status reply carries its code in the first four bytes of the body, followed by a message
    // string.
    if (reply->type != SshFxpStatus || reply->body.size() < 4) {
        return fail(Failure::Session, QStringLiteral("unexpected reply to the rename"));
    }
    const quint32 status = uint32At(reply->body, 0);
    if (status == SSH_FX_OK) {
        return true;
    }
    // A generic failure with a folder at the target is reported as the folder standing in the way.
    if (status == SSH_FX_FAILURE && isFolder(remotePath(to))) {
        return fail(Failure::FolderInTheWay, QString::fromUtf8(remotePath(to)));
    }
    QString text;
    if (reply->body.size() >= 8) {
        const quint32 textLength = uint32At(reply->body, 4);
        // The message length is cut to what arrived: a length of 20 with only 5 bytes after it
        // takes those 5.
        text = QString::fromUtf8(
            reply->body.mid(8, qsizetype(std::min<quint32>(textLength, quint32(reply->body.size() - 8)))));
    }
    return fail(Failure::Remote, text.isEmpty() ? QStringLiteral("SFTP status %1").arg(status) : text);
}

// The largest write the server takes, from limits@openssh.com where it offers it: fewer, larger
// writes, each of which waits for its answer, make a fast transfer over a slow line.
std::size_t SftpClient::largestWrite() {
    constexpr quint8 SshFxpExtendedReply = 201;
    // Servers without the extension get SafeWrite.
    if (sftp_extension_supported(m_session->sftp, "limits@openssh.com", "1") == 0) {
        return SafeWrite;
    }
    const std::optional<ExtendedReply> reply = extendedRequest(QByteArrayLiteral("limits@openssh.com"), {});
    // The reply carries uint64 limits; at least 24 bytes are needed to reach the third one, the
    // write length.
    if (!reply || reply->type != SshFxpExtendedReply || reply->body.size() < 24) {
        return SafeWrite;
    }
    const auto uint64At = [&](qsizetype offset) {
        return quint64(uint32At(reply->body, offset)) << 32 | uint32At(reply->body, offset + 4);
    };
    const quint64 writeLength = uint64At(16); // after the packet and read lengths
    // Zero means the server sets no limit. Any other value is held between SafeWrite and
    // LargestWrite, which also bounds the buffer that storeFile allocates.
    return writeLength == 0 ? SafeWrite : std::size_t(std::clamp<quint64>(writeLength, SafeWrite, LargestWrite));
}

bool SftpClient::replaceFile(const QString& from, const QString& to) {
    if (!beginStep()) {
        return false;
    }
    setStep(ServerStep::Rename);
    const StallGuard::Armed armed(m_guard, timeoutMs);
    // Where the server offers posix-rename, the target is replaced in a single request. Otherwise
    // the plain SFTP rename is used, and failOnName checks for a folder in the way.
    if (offersAtomicReplace()) {
        return posixRename(from, to);
    }
    return sftp_rename(m_session->sftp, remotePath(from).constData(), remotePath(to).constData()) == SSH_OK ||
           failOnName(to, Failure::Remote);
}

bool SftpClient::deleteFile(const QString& name) {
    if (!beginStep()) {
        return false;
    }
    setStep(ServerStep::Delete);
    const StallGuard::Armed armed(m_guard, timeoutMs);
    // Any failure goes through failFromSession, so a missing file becomes Remote with the server's
    // status.
    return sftp_unlink(m_session->sftp, remotePath(name).constData()) == SSH_OK || failFromSession(name);
}

bool SftpClient::fileExists(const QString& name) {
    // Without a session it answers false instead of failing. It records no failure, so any failed
    // stat, a lost connection included, reads as no such file.
    if (!isOpen()) {
        return false;
    }
    sftp_attributes attributes = nullptr;
    {
        const StallGuard::Armed armed(m_guard, timeoutMs);
        attributes = sftp_stat(m_session->sftp, remotePath(name).constData());
    }
    if (attributes) {
        sftp_attributes_free(attributes);
    }
    return attributes != nullptr;
}

} // namespace skyloupe
