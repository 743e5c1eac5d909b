#include "cycle/web_checks.h"

#include "core/program_state.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMetaObject>
#include <QUrlQuery>

#include <curl/curl.h>

#include <optional>

namespace skyloupe {

namespace {

// The language's text for `key`, or `fallback` while the language has none.
QString textOr(const char* key, const char* fallback) {
    const QString text = uiText(QString::fromLatin1(key));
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

QString secondsText(int milliseconds) {
    return QString::number(milliseconds / 1000.0);
}

// What one GET gave.
struct Answer {
    CURLcode result = CURLE_OK;
    QString error;           // libcurl's words for a failed exchange
    int status = 0;          // the last answer's HTTP status; 0 before one came
    QByteArray reasonPhrase; // its words ("Not Found")
    bool isWhole = false;    // the answer came whole, or as much of it as was asked for
    bool isLarger = false;   // the body was longer than the most asked for
    QByteArray digest;       // the SHA-256 of the body, when it was read
};

// How one GET goes: how long it may take, how much of the body it reads.
struct Asking {
    QUrl address;
    int deadlineMs = 0;
    // The body is read and hashed up to this many bytes; one more is another picture. Negative: the
    // body is not read at all (the exchange ends with the answer's headers).
    qint64 bodyLimit = -1;
};

// The state of one exchange, seen by libcurl's callbacks.
struct Exchange {
    const Asking& asking;
    const std::atomic<bool>& isGivenUp;
    Answer answer;
    QCryptographicHash digest{QCryptographicHash::Sha256};
    qint64 bodyBytes = 0;
    bool isStoppedByUs = false;
};

bool isRedirect(int status) {
    return status >= 300 && status < 400;
}

bool isSuccess(int status) {
    return status >= 200 && status < 300;
}

size_t takeHeader(char* data, size_t size, size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // "HTTP/1.1 404 Not Found": each answer's status line, a redirect's too.
        const qsizetype codeStart = line.indexOf(' ') + 1;
        const qsizetype codeEnd = line.indexOf(' ', codeStart);
        exchange.answer.status = line.mid(codeStart, codeEnd < 0 ? -1 : codeEnd - codeStart).toInt();
        exchange.answer.reasonPhrase = codeEnd < 0 ? QByteArray() : line.mid(codeEnd + 1);
    } else if (line.isEmpty() && exchange.asking.bodyLimit < 0 && exchange.answer.status != 0 &&
               !isRedirect(exchange.answer.status)) {
        // The end of the last answer's headers: all that the exchange needs.
        exchange.answer.isWhole = true;
        exchange.isStoppedByUs = true;
        return 0;
    }
    return size * count;
}

size_t takeBody(char* data, size_t size, size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    const size_t given = size * count; // (libcurl gives at most CURL_MAX_WRITE_SIZE at a time)
    const auto bytes = static_cast<qint64>(given);
    if (exchange.asking.bodyLimit < 0 || !isSuccess(exchange.answer.status)) {
        exchange.isStoppedByUs = true; // the status says all
        return 0;
    }
    if (exchange.bodyBytes + bytes > exchange.asking.bodyLimit) {
        exchange.answer.isLarger = true;
        exchange.isStoppedByUs = true;
        return 0;
    }
    exchange.bodyBytes += bytes;
    exchange.digest.addData(QByteArrayView(data, bytes));
    return given;
}

int takeProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(context)->isGivenUp.load() ? 1 : 0;
}

// One GET, past every cache, on the calling thread; it ends by the deadline whatever the server does.
Answer fetch(const Asking& asking, const std::atomic<bool>& isGivenUp) {
    Exchange exchange{asking, isGivenUp, {}};
    CURL* curl = curl_easy_init();
    if (!curl) {
        exchange.answer.result = CURLE_FAILED_INIT;
        exchange.answer.error = QStringLiteral("the web library cannot start");
        return exchange.answer;
    }
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    const QByteArray url = asking.address.toEncoded();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is followed, never from https to plain http.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                     asking.address.scheme() == QStringLiteral("https") ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(asking.deadlineMs));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, takeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, takeProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    exchange.answer.result = curl_easy_perform(curl);
    if (exchange.answer.result == CURLE_OK) {
        exchange.answer.isWhole = true;
    } else if (!exchange.isStoppedByUs) {
        exchange.answer.error = QString::fromUtf8(*error ? error : curl_easy_strerror(exchange.answer.result));
    }
    if (exchange.answer.isWhole && asking.bodyLimit >= 0) {
        exchange.answer.digest = exchange.digest.result();
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return exchange.answer;
}

// Why an answer is no success: empty when it is one. `lateText` words a deadline that passed.
QString answerProblem(const Answer& answer, const QString& lateText) {
    if (answer.status != 0 && !isSuccess(answer.status) && !isRedirect(answer.status)) {
        return QStringLiteral("HTTP %1 %2").arg(answer.status).arg(QString::fromUtf8(answer.reasonPhrase));
    }
    if (answer.isWhole || answer.isLarger) {
        return {};
    }
    if (answer.result == CURLE_OPERATION_TIMEDOUT) {
        return lateText;
    }
    return answer.error;
}

} // namespace

void WebChecks::giveUp(std::shared_ptr<Request>& request) {
    if (request) {
        request->isGivenUp = true;
        request.reset();
    }
}

void WebChecks::requestEnded() {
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
    // Once, before any thread asks the web.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
    m_threads.setMaxThreadCount(2);
}

WebChecks::~WebChecks() {
    giveUp(m_publicRequest);
    giveUp(m_heartbeatRequest);
    m_threads.waitForDone();
}

void WebChecks::cycleEnded(const UploadSettings& upload, bool arrived, const QByteArray& sentDigest, qint64 sentBytes) {
    const QString publicAddress = upload.publicAddress.trimmed();
    if (publicAddress.isEmpty()) {
        giveUp(m_publicRequest);
        setPublicCheck(PublicCheck::Off, {});
    } else if (arrived && !sentDigest.isEmpty()) {
        checkPublicPicture(publicAddress, sentDigest, sentBytes);
    }
    const QString healthAddress = upload.healthAddress.trimmed();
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
    if (m_publicRequest) {
        // A check that has not ended by the next upload tells nothing of either: it counts as failed.
        giveUp(m_publicRequest);
        setPublicCheck(PublicCheck::Failed,
                       shownAddress(url) + QStringLiteral(": no whole answer before the next upload"));
    }
    auto request = std::make_shared<Request>();
    m_publicRequest = request;
    const Asking asking{url, m_deadlines.publicCheckMs, sentBytes};
    m_threads.start([this, request, asking, sentDigest] {
        const Answer answer = fetch(asking, request->isGivenUp);
        QMetaObject::invokeMethod(this, [this, request, asking, sentDigest, answer] {
            if (request != m_publicRequest) {
                return; // given up for a newer one
            }
            m_publicRequest.reset();
            const QString address = shownAddress(asking.address);
            const QString problem = answerProblem(
                answer, QStringLiteral("no whole answer within %1 s").arg(secondsText(asking.deadlineMs)));
            if (!problem.isEmpty()) {
                setPublicCheck(PublicCheck::Failed, address + QStringLiteral(": ") + problem);
            } else {
                setPublicCheck(!answer.isLarger && answer.digest == sentDigest ? PublicCheck::Match
                                                                               : PublicCheck::Differs,
                               address);
            }
            requestEnded();
        });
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

void WebChecks::heartbeatEnded(const QUrl& address, const QString& problem) {
    if (!problem.isEmpty() && !m_heartbeatFailing) {
        m_log(textOr("HeartbeatFailed", "The health address did not answer") + QStringLiteral(" (") +
              shownHost(address) + QStringLiteral(": ") + problem + QLatin1Char(')'));
    } else if (problem.isEmpty() && m_heartbeatFailing) {
        m_log(textOr("HeartbeatAnswers", "The health address answers again"));
    }
    m_heartbeatFailing = !problem.isEmpty();
}

void WebChecks::beat(const QString& address, bool arrived) {
    const QUrl url(arrived ? address : heartbeatFailAddress(address));
    if (m_heartbeatRequest) {
        giveUp(m_heartbeatRequest);
        heartbeatEnded(url, QStringLiteral("no answer before the next cycle"));
    }
    auto request = std::make_shared<Request>();
    m_heartbeatRequest = request;
    const Asking asking{url, m_deadlines.heartbeatMs, -1};
    m_threads.start([this, request, asking] {
        const Answer answer = fetch(asking, request->isGivenUp);
        QMetaObject::invokeMethod(this, [this, request, asking, answer] {
            if (request != m_heartbeatRequest) {
                return; // given up for a newer one
            }
            m_heartbeatRequest.reset();
            heartbeatEnded(
                asking.address,
                answerProblem(answer, QStringLiteral("no answer within %1 s").arg(secondsText(asking.deadlineMs))));
            requestEnded();
        });
    });
}

} // namespace skyloupe
