// One picture published on a connection that is already open, over SFTP and over plain FTP, as the
// cycle publishes it (safe publishing: a temporary name, then the public one). Two figures:
//
//   publish:   the time of one 500 KB publish, SFTP and FTP in turns, median of the rounds; goal:
//              SFTP at most 1.5 times FTP.
//   endurance: SFTP publishes one after another on one session; the resident memory at publish 100
//              and at the last. Goal: flat (growth below 1 MiB).
//
// The servers are given; bench/sftp_vs_tools.sh starts them (OpenSSH's sshd and vsftpd).
// Usage: bench_publish --sftp HOST:PORT USER KEYFILE HOSTKEY DIR --ftp HOST:PORT USER PASSWORD DIR
//                      [--rounds N] [--endurance N]

#include "core/program_state.h"
#include "transfer/ftp_connection.h"
#include "transfer/sftp_connection.h"
#include "transfer/upload_transport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace skyloupe;

constexpr qsizetype PictureBytes = 500'000;

class QuietFeedback final : public UploadFeedback {
public:
    void appendLogLine(const QString& line) override { last = line; }
    void showStatus(const QString&) override {}
    void uploadTimerOn() override {}
    QString last;
};

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Publishes `job` once; the milliseconds it took, or a negative number when it failed.
double publishMs(UploadTransport& connection, const UploadJob& job) {
    QElapsedTimer clock;
    clock.start();
    QString outcome;
    const bool stored = connection.store(job, outcome, [] {});
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (!stored) {
        std::fprintf(stderr, "publish failed: %s\n", qPrintable(outcome));
        return -1;
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype sftpAt = arguments.indexOf(QStringLiteral("--sftp"));
    const qsizetype ftpAt = arguments.indexOf(QStringLiteral("--ftp"));
    if (sftpAt < 0 || ftpAt < 0 || sftpAt + 5 >= arguments.size() || ftpAt + 4 >= arguments.size()) {
        std::fprintf(stderr, "usage: bench_publish --sftp HOST:PORT USER KEYFILE HOSTKEY DIR "
                             "--ftp HOST:PORT USER PASSWORD DIR [--rounds N] [--endurance N]\n");
        return 2;
    }
    const auto number = [&](const QString& option, int otherwise) {
        const qsizetype at = arguments.indexOf(option);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : otherwise;
    };
    const int rounds = number(QStringLiteral("--rounds"), 50);
    const int endurance = number(QStringLiteral("--endurance"), 1000);

    ServerSettings sftp;
    sftp.protocol = qint32(TransferProtocol::Sftp);
    sftp.host = arguments[sftpAt + 1];
    sftp.login = arguments[sftpAt + 2];
    sftp.sshKeyFile = arguments[sftpAt + 3];
    sftp.sshHostKey = arguments[sftpAt + 4];
    sftp.directory = arguments[sftpAt + 5];
    sftp.safePublish = true;
    ServerSettings ftp{arguments[ftpAt + 1], arguments[ftpAt + 2], arguments[ftpAt + 3], arguments[ftpAt + 4], true};
    ftp.safePublish = true;

    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("picture.jpg"));
    {
        QByteArray bytes(PictureBytes, Qt::Uninitialized);
        QRandomGenerator random(1);
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        QFile file(picture);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    const auto jobFor = [&](const ServerSettings& server) {
        return UploadJob{picture, QStringLiteral("jpg"), QStringLiteral("kamera"), server, false};
    };

    QObject uiContext;
    QuietFeedback feedback;
    SftpConnection sftpConnection(&uiContext, feedback);
    FtpConnection ftpConnection(&uiContext, feedback);
    // The connections are opened by a first publish each, which is not counted; each keeps its
    // session open.
    const auto publishOn = [&](UploadTransport& connection, const ServerSettings& server) {
        return publishMs(connection, jobFor(server));
    };
    if (publishOn(sftpConnection, sftp) < 0 || publishOn(ftpConnection, ftp) < 0) {
        std::fprintf(stderr, "last log line: %s\n", qPrintable(feedback.last));
        return 1;
    }
    std::vector<double> sftpTimes;
    std::vector<double> ftpTimes;
    for (int round = 0; round < rounds; ++round) {
        const double first = publishOn(sftpConnection, sftp);
        const double second = publishOn(ftpConnection, ftp);
        if (first < 0 || second < 0) {
            return 1;
        }
        sftpTimes.push_back(first);
        ftpTimes.push_back(second);
    }
    const double sftpMs = median(sftpTimes);
    const double ftpMs = median(ftpTimes);
    std::printf("One 500 KB publish on an open connection, median of %d rounds:\n", rounds);
    std::printf("  SFTP %8.2f ms\n  FTP  %8.2f ms\n  ratio SFTP / FTP: %.2f (goal: at most 1.5)\n", sftpMs, ftpMs,
                sftpMs / ftpMs);

    double atHundred = 0;
    for (int publish = 1; publish <= endurance; ++publish) {
        if (publishOn(sftpConnection, sftp) < 0) {
            return 1;
        }
        if (publish == 100) {
            atHundred = residentMiB();
        }
    }
    const double atEnd = residentMiB();
    std::printf("%d SFTP publishes on one session: resident memory %.1f MiB at publish 100, %.1f MiB at the last "
                "(growth %.2f MiB; goal: below 1)\n",
                endurance, atHundred, atEnd, atEnd - atHundred);
    return 0;
}
