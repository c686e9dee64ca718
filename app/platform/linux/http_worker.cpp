#include "http_worker.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

#include "pv_app_model.h"
#include "qt_http_client.h"
#include "reply_time_limits.h"
#include "xpc/frame_codec.h"

namespace quorvane::app {

namespace {

// Set on a reply aborted because its body grew past the limit.
constexpr const char* kOversizedProperty = "quorvaneOversized";

// Whether the reply's error leaves its answer whole: none, or one that Qt derives from an HTTP
// status outside 200-299 (not from the transfer).
bool leavesAnswerWhole(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::NoError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
        case QNetworkReply::ProtocolInvalidOperationError:
            return true;
        default:
            break;
    }
    const int code = static_cast<int>(error);
    return (code >= QNetworkReply::ContentAccessDenied &&
            code <= QNetworkReply::UnknownContentError) ||
           (code >= QNetworkReply::InternalServerError &&
            code <= QNetworkReply::UnknownServerError);
}

HttpResult transportFailure(int code, QString text) {
    HttpResult failed;
    failed.transportFailed = true;
    failed.errorDomain = QString::fromLatin1(QtHttpClient::kTransportDomain);
    failed.errorCode = code;
    failed.errorText = std::move(text);
    return failed;
}

}  // namespace

HttpWorker::HttpWorker(QString caFile, int maxConcurrent)
    : caFile_(std::move(caFile)), maxConcurrent_(maxConcurrent) {}

void HttpWorker::enqueue(HttpRequest request, HttpClient::Completion completion) {
    if (stopping_)
        return;
    if (!manager_) {
        manager_ = std::make_unique<QNetworkAccessManager>();
        // A redirect could carry a signed request, password and all, to another host: none is
        // followed. Every request takes the manager's policy; none sets its own.
        manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        tls_ = QSslConfiguration::defaultConfiguration();
        tls_.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!caFile_.isEmpty()) {
            // The system's authorities stay trusted; the file's are added to them.
            tls_.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                                   QSslCertificate::fromPath(caFile_));
        }
    }
    waiting_.push_back(Pending{std::move(request), std::move(completion)});
    startWaiting();
}

void HttpWorker::startWaiting() {
    while (!stopping_ && running_ < maxConcurrent_ && !waiting_.empty()) {
        Pending next = std::move(waiting_.front());
        waiting_.pop_front();
        start(std::move(next));
    }
}

void HttpWorker::start(Pending pending) {
    const HttpRequest& r = pending.request;
    if (r.url.scheme() != QLatin1StringView("https")) {
        // Nothing travels to the services without TLS.
        if (pending.completion)
            pending.completion(transportFailure(QNetworkReply::ProtocolUnknownError,
                                                QStringLiteral("only https is allowed")));
        return;
    }
    QNetworkRequest request(r.url);
    request.setSslConfiguration(tls_);
    // No compression: the body as it comes is the body as sent, which the time limits count, and a
    // compressed answer that comes anyway is handed over as sent, not inflated (Qt inflates only
    // what it asked for itself).
    request.setRawHeader("Accept-Encoding", "identity");
    for (const auto& [name, value] : r.headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = manager_->sendCustomRequest(request, r.method, r.body);
    ++running_;
    // Counted from here, not from the queue: a request waiting for a place loses no time.
    watchReplyTime(reply, ReplyTimeLimits{r.timeout, HttpRequest::kProgressFloor, r.ceiling});
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received <= kMaxBody && total <= kMaxBody)
            return;
        reply->setProperty(kOversizedProperty, true);
        reply->abort();
    });
    auto completion = std::move(pending.completion);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, completion = std::move(completion)] { finished(reply, completion); });
}

void HttpWorker::finished(QNetworkReply* reply, const HttpClient::Completion& completion) {
    --running_;
    reply->deleteLater();
    if (stopping_)
        return;
    HttpResult result = resultOf(reply);
    if (completion)
        completion(std::move(result));
    startWaiting();
}

HttpResult HttpWorker::resultOf(QNetworkReply* reply) {
    if (reply->property(kOversizedProperty).toBool()) {
        return transportFailure(QNetworkReply::ProtocolFailure,
                                QStringLiteral("the answer is larger than %1 bytes").arg(kMaxBody));
    }
    if (QString limit = timeLimitText(reply); !limit.isEmpty())
        return transportFailure(QNetworkReply::TimeoutError, std::move(limit));
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 300 && status.toInt() <= 399) {
        // Not followed, and not the service's answer either. Only the host goes to the log: a
        // query may carry the reference of a QR image.
        const QString text = QStringLiteral("%1 answered with status %2, a redirect, not followed")
                                 .arg(reply->url().host())
                                 .arg(status.toInt());
        PVAppModel::applog_append(QStringLiteral("HTTP: ") + text);
        return transportFailure(QNetworkReply::TooManyRedirectsError, text);
    }
    if (!status.isValid() || !leavesAnswerWhole(error)) {
        // No answer, or one cut short (time-out, reset, closed early): whatever status line came
        // first, the body is not the service's answer.
        return transportFailure(
            error == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : error,
            reply->errorString());
    }
    QByteArray body = reply->readAll();
    // A length that the body does not reach means the connection closed early. (The body is never
    // inflated, so it is the length's own count.)
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toLongLong() != body.size()) {
        return transportFailure(QNetworkReply::RemoteHostClosedError,
                                QStringLiteral("the answer ended after %1 of %2 bytes")
                                    .arg(body.size())
                                    .arg(declared.toLongLong()));
    }
    // A status outside 200-299 is the answer's business, not a transport failure.
    HttpResult result;
    result.status = status.toInt();
    result.body = std::move(body);
    return result;
}

void HttpWorker::shutdown() {
    stopping_ = true;
    waiting_.clear();
    if (manager_) {
        const auto replies = manager_->findChildren<QNetworkReply*>();
        for (QNetworkReply* reply : replies) {
            reply->disconnect(this);
            reply->abort();
        }
        manager_.reset();
    }
}

}  // namespace quorvane::app
