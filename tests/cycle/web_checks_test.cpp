#include "core/program_state.h"
#include "cycle/web_checks.h"
#include "process_events.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// A web server of the tests that answers too slowly, without end, or never finishes its headers.
class MisbehavingSite {
public:
    MisbehavingSite() {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/cycle/misbehaving_site_server.py")});
        if (m_process.waitForReadyRead(20000)) {
            m_port = m_process.readLine().trimmed().toInt();
        }
    }
    ~MisbehavingSite() {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString address(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromLatin1(path));
    }
    // Whether a client has closed a connection to `path` while the server was still sending.
    bool sawClosed(const char* path) {
        m_said += m_process.readAllStandardOutput();
        return m_said.contains(QByteArray("closed ") + path + '\n');
    }

private:
    QProcess m_process;
    int m_port = 0;
    QByteArray m_said;
};

// The resident memory of this process, in MiB.
qint64 residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').constFirst().toLongLong() / 1024;
        }
    }
    return 0;
}

// Whatever a server sends, and however slowly, each request ends by its deadline with a reason that
// says what happened, and holds at most what it needs in memory.
TEST(WebChecks, EachRequestEndsByItsDeadlineWhateverTheServerSends) {
    UploadSettings upload;
    MisbehavingSite site;
    const WebCheckDeadlines deadlines{2000, 3000};
    const QByteArray sent(1000, 'x');
    const QByteArray sentDigest = QCryptographicHash::hash(sent, QCryptographicHash::Sha256);
    struct Case {
        const char* what;
        const char* healthPath;   // or nullptr
        const char* publicPath;   // or nullptr
        const char* expectedLine; // a log line that holds this, or nullptr for none
        PublicCheck expectedCheck;
    };
    const Case cases[] = {
        {"a heartbeat answered with an endless body needs only the status", "/endless-body", nullptr, nullptr,
         PublicCheck::Off},
        {"a heartbeat whose answer drips", "/drip-headers", nullptr,
         "did not answer (http://127.0.0.1: no answer within 2 s)", PublicCheck::Off},
        {"a heartbeat whose header never ends", "/endless-header", nullptr, "The health address did not answer",
         PublicCheck::Off},
        {"a heartbeat whose headers never end", "/endless-headers", nullptr, "The health address did not answer",
         PublicCheck::Off},
        {"a public picture whose headers never end", nullptr, "/endless-headers",
         "The public picture cannot be fetched", PublicCheck::Failed},
        {"a public picture that never ends is another picture", nullptr, "/endless-body",
         "The public picture is not the one uploaded", PublicCheck::Differs},
        {"a public picture that drips", nullptr, "/drip-body", "no whole answer within 3 s)", PublicCheck::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        upload.healthAddress = c.healthPath ? site.address(c.healthPath) : QString();
        upload.publicAddress = c.publicPath ? site.address(c.publicPath) : QString();
        QStringList log;
        WebChecks checks([&log](const QString& text) { log << text; }, deadlines);
        const qint64 memoryBefore = residentMiB();
        checks.cycleEnded(upload, true, sentDigest, sent.size());
        ASSERT_TRUE(checks.isBusy());
        // Well within twice the longer deadline, however the server goes on.
        EXPECT_TRUE(test::processEventsUntil([&] { return !checks.isBusy(); }, 2 * deadlines.publicCheckMs));
        // The connection is closed, not left reading in the background.
        const char* path = c.healthPath ? c.healthPath : c.publicPath;
        EXPECT_TRUE(test::processEventsUntil([&] { return site.sawClosed(path); }, 3000));
        // (Gigabytes, when an answer is held whole; a sanitizer build keeps freed memory a while.)
        EXPECT_LT(residentMiB() - memoryBefore, 500);
        if (c.expectedLine) {
            EXPECT_EQ(log.filter(QString::fromUtf8(c.expectedLine)).size(), 1) << log.join(u'\n').toStdString();
        } else {
            EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
        }
        EXPECT_TRUE(log.filter(QStringLiteral("canceled"), Qt::CaseInsensitive).isEmpty());
        EXPECT_EQ(checks.publicCheck(), c.expectedCheck);
    }
}

// A request that has not ended when the next cycle ends is given up for the newer one, and is told
// as failed: a site slower than the interval is no silent success.
TEST(WebChecks, ARequestGivenUpForTheNextCycleCountsAsFailed) {
    UploadSettings upload;
    MisbehavingSite site;
    upload.healthAddress = site.address("/drip-headers");
    upload.publicAddress = site.address("/drip-body");
    QStringList log;
    WebChecks checks([&log](const QString& text) { log << text; }, WebCheckDeadlines{2000, 2000});
    const QByteArray sent(1000, 'x');
    const QByteArray sentDigest = QCryptographicHash::hash(sent, QCryptographicHash::Sha256);
    checks.cycleEnded(upload, true, sentDigest, sent.size());
    checks.cycleEnded(upload, true, sentDigest, sent.size());
    EXPECT_EQ(log.filter(QStringLiteral("did not answer (http://127.0.0.1: no answer before the next cycle)")).size(),
              1)
        << log.join(u'\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("cannot be fetched")).size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("no whole answer before the next upload)")).size() == 1);
    EXPECT_EQ(checks.publicCheck(), PublicCheck::Failed);
    EXPECT_TRUE(test::processEventsUntil([&] { return !checks.isBusy(); }, 10000));
}

} // namespace
} // namespace skyloupe
