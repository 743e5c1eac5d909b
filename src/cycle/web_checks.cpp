#include "cycle/web_checks.h"

#include "core/zmienne.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace skyloupe {

namespace {

// The most a reply holds unread: the public check hashes what comes as it comes.
constexpr qint64 ReadBufferBytes = 64 * 1024;

// The language's text for `key`, or `fallback` while the language has none.
QString textOr(const char* key, const char* fallback) {
    const QString text = GetText(QString::fromLatin1(key));
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// The address as the log may show it: without any user or password.
QString shownAddress(const QUrl& address) {
    return address.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

// The heartbeat's address as the log may show it: its path may be the monitoring service's secret.
QString shownHost(const QUrl& address) {
    return address.scheme() + QStringLiteral("://") + address.host();
}

QNetworkRequest uncachedRequest(const QUrl& address) {
    QNetworkRequest request(address);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

// Ends `reply` `deadlineMs` after it started, however slowly the server sends; `isLate` tells so
// afterwards.
void endAtDeadline(QNetworkReply* reply, int deadlineMs, const std::shared_ptr<bool>& isLate) {
    reply->setReadBufferSize(ReadBufferBytes);
    QTimer::singleShot(deadlineMs, reply, [reply, isLate] {
        if (reply->isRunning()) {
            *isLate = true;
            reply->abort();
        }
    });
}

QString secondsText(int milliseconds) {
    return QString::number(milliseconds / 1000.0);
}

// Why a finished reply is no success: empty when it is one.
QString replyProblem(QNetworkReply* reply) {
    if (reply->error() == QNetworkReply::NoError) {
        return {};
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        return QStringLiteral("HTTP %1 %2")
            .arg(status.toInt())
            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    return reply->errorString();
}

} // namespace

void WebChecks::giveUp(QPointer<QNetworkReply>& reply) {
    if (reply) {
        QNetworkReply* old = reply;
        reply = nullptr;
        disconnect(old, nullptr, this, nullptr);
        old->abort();
        old->deleteLater();
    }
}

void WebChecks::replyEnded() {
    if (!isBusy()) {
        emit settled();
    }
}

QString heartbeatFailAddress(const QString& address) {
    QUrl url(address);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/fail"));
    return url.toString();
}

WebChecks::WebChecks(LogSink log, WebCheckDeadlines deadlines, QObject* parent)
    : QObject(parent), m_log(std::move(log)), m_deadlines(deadlines) {
    m_network.setAutoDeleteReplies(false);
}

WebChecks::~WebChecks() {
    giveUp(m_publicReply);
    giveUp(m_heartbeatReply);
}

void WebChecks::cycleEnded(bool arrived, const QByteArray& sentDigest, qint64 sentBytes) {
    const QString publicAddress = FtpOptions.publicAddress.trimmed();
    if (publicAddress.isEmpty()) {
        giveUp(m_publicReply);
        setPublicCheck(PublicCheck::Off, {});
    } else if (arrived && !sentDigest.isEmpty()) {
        checkPublicPicture(publicAddress, sentDigest, sentBytes);
    }
    const QString healthAddress = FtpOptions.healthAddress.trimmed();
    if (!healthAddress.isEmpty()) {
        beat(healthAddress, arrived);
    }
}

void WebChecks::checkPublicPicture(const QString& address, const QByteArray& sentDigest, qint64 sentBytes) {
    QUrl url(address);
    if (!url.isValid() || (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https"))) {
        setPublicCheck(PublicCheck::Failed, QStringLiteral("not an http:// or https:// address"));
        return;
    }
    // A query of its own each time, so that no cache on the way can answer for the site.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("skyloupe-check"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    url.setQuery(query);
    giveUp(m_publicReply);
    QNetworkReply* reply = m_network.get(uncachedRequest(url));
    m_publicReply = reply;
    struct Fetch {
        QCryptographicHash digest{QCryptographicHash::Sha256};
        qint64 receivedBytes = 0;
        // More bytes than were sent are another picture: the rest is not fetched (an address that
        // gives an endless stream would otherwise keep the check busy).
        bool isLarger = false;
        std::shared_ptr<bool> isLate = std::make_shared<bool>(false);
    };
    auto fetch = std::make_shared<Fetch>();
    endAtDeadline(reply, m_deadlines.publicCheckMs, fetch->isLate);
    const auto take = [reply, sentBytes, fetch] {
        if (fetch->isLarger) {
            return;
        }
        const QByteArray bytes = reply->read(sentBytes + 1 - fetch->receivedBytes);
        fetch->receivedBytes += bytes.size();
        if (fetch->receivedBytes > sentBytes) {
            fetch->isLarger = true;
            reply->abort();
            return;
        }
        fetch->digest.addData(bytes);
    };
    connect(reply, &QNetworkReply::readyRead, this, take);
    connect(reply, &QNetworkReply::finished, this, [this, reply, sentDigest, fetch, take] {
        m_publicReply = nullptr;
        reply->deleteLater();
        const QString address = shownAddress(reply->request().url());
        if (fetch->isLarger) {
            setPublicCheck(PublicCheck::Differs, address);
        } else if (*fetch->isLate) {
            setPublicCheck(
                PublicCheck::Failed,
                address + QStringLiteral(": no whole answer within %1 s").arg(secondsText(m_deadlines.publicCheckMs)));
        } else if (const QString problem = replyProblem(reply); !problem.isEmpty()) {
            setPublicCheck(PublicCheck::Failed, address + QStringLiteral(": ") + problem);
        } else {
            take();
            setPublicCheck(!fetch->isLarger && fetch->digest.result() == sentDigest ? PublicCheck::Match
                                                                                    : PublicCheck::Differs,
                           address);
        }
        replyEnded();
    });
}

void WebChecks::setPublicCheck(PublicCheck check, const QString& reason) {
    if (check == m_publicCheck) {
        return;
    }
    const PublicCheck before = std::exchange(m_publicCheck, check);
    switch (check) {
    case PublicCheck::Differs:
        m_log(textOr("PublicPictureDiffers", "The public picture is not the one uploaded") + QStringLiteral(" (") +
              reason + QLatin1Char(')'));
        break;
    case PublicCheck::Failed:
        m_log(textOr("PublicPictureFailed", "The public picture cannot be fetched") + QStringLiteral(" (") + reason +
              QLatin1Char(')'));
        break;
    case PublicCheck::Match:
        if (before == PublicCheck::Differs || before == PublicCheck::Failed) {
            m_log(textOr("PublicPictureMatches", "The public picture is the one uploaded again") +
                  QStringLiteral(" (") + reason + QLatin1Char(')'));
        }
        break;
    case PublicCheck::Off:
        break;
    }
    emit publicCheckChanged(check);
}

void WebChecks::beat(const QString& address, bool arrived) {
    const QUrl url(arrived ? address : heartbeatFailAddress(address));
    giveUp(m_heartbeatReply);
    QNetworkReply* reply = m_network.get(uncachedRequest(url));
    m_heartbeatReply = reply;
    struct Beat {
        // The answer's status line, once it came: the heartbeat needs nothing more.
        std::optional<int> status;
        QString reasonPhrase;
        std::shared_ptr<bool> isLate = std::make_shared<bool>(false);
    };
    auto answer = std::make_shared<Beat>();
    endAtDeadline(reply, m_deadlines.heartbeatMs, answer->isLate);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, answer] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool isRedirect = status.toInt() >= 300 && status.toInt() < 400; // followed
        if (status.isValid() && !isRedirect && !answer->status) {
            answer->status = status.toInt();
            answer->reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, answer] {
        m_heartbeatReply = nullptr;
        reply->deleteLater();
        QString problem;
        if (answer->status) {
            if (*answer->status < 200 || *answer->status > 299) {
                problem = QStringLiteral("HTTP %1 %2").arg(*answer->status).arg(answer->reasonPhrase);
            }
        } else if (*answer->isLate) {
            problem = QStringLiteral("no answer within %1 s").arg(secondsText(m_deadlines.heartbeatMs));
        } else {
            problem = replyProblem(reply);
        }
        if (!problem.isEmpty() && !m_heartbeatFailing) {
            m_log(textOr("HeartbeatFailed", "The health address did not answer") + QStringLiteral(" (") +
                  shownHost(reply->request().url()) + QStringLiteral(": ") + problem + QLatin1Char(')'));
        } else if (problem.isEmpty() && m_heartbeatFailing) {
            m_log(textOr("HeartbeatAnswers", "The health address answers again"));
        }
        m_heartbeatFailing = !problem.isEmpty();
        replyEnded();
    });
}

} // namespace skyloupe
