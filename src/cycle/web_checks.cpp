#include "cycle/web_checks.h"

#include "core/zmienne.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace skyloupe {

namespace {

constexpr int HeartbeatTimeoutMs = 10'000;
constexpr int PublicCheckTimeoutMs = 30'000;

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

QNetworkRequest uncachedRequest(const QUrl& address, int timeoutMs) {
    QNetworkRequest request(address);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(timeoutMs);
    return request;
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

WebChecks::WebChecks(LogSink log, QObject* parent) : QObject(parent), m_log(std::move(log)) {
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
    QNetworkReply* reply = m_network.get(uncachedRequest(url, PublicCheckTimeoutMs));
    m_publicReply = reply;
    // More bytes than were sent are another picture: no need to fetch the rest (an address that
    // gives an endless stream would otherwise fill the memory).
    auto isLarger = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, sentBytes, isLarger](qint64 received, qint64) {
        if (received > sentBytes && !*isLarger) {
            *isLarger = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, sentDigest, isLarger] {
        m_publicReply = nullptr;
        reply->deleteLater();
        publicCheckEnded(reply, sentDigest, *isLarger);
        replyEnded();
    });
}

void WebChecks::publicCheckEnded(QNetworkReply* reply, const QByteArray& sentDigest, bool isLarger) {
    if (isLarger) {
        setPublicCheck(PublicCheck::Differs, shownAddress(reply->request().url()));
        return;
    }
    if (const QString problem = replyProblem(reply); !problem.isEmpty()) {
        setPublicCheck(PublicCheck::Failed, shownAddress(reply->request().url()) + QStringLiteral(": ") + problem);
        return;
    }
    const QByteArray digest = QCryptographicHash::hash(reply->readAll(), QCryptographicHash::Sha256);
    setPublicCheck(digest == sentDigest ? PublicCheck::Match : PublicCheck::Differs,
                   shownAddress(reply->request().url()));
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
    QNetworkReply* reply = m_network.get(uncachedRequest(url, HeartbeatTimeoutMs));
    m_heartbeatReply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        m_heartbeatReply = nullptr;
        reply->deleteLater();
        const QString problem = replyProblem(reply);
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
