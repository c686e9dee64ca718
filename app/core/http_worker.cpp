/*
 * Queues HTTPS requests and runs a limited number of them at a time on one network manager. A
 * request waits in arrival order until a slot is free, is sent, and on its finished signal becomes
 * an HttpResult for its completion, after which the queue is looked at again. The running count
 * and the stop flag steer this path, without locks, so the calls belong on one thread.
 */
#include "http_worker.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

#include "qt_http_client.h"

namespace quorvane::app {

HttpWorker::HttpWorker(QString caFile, int maxConcurrent)
    : caFile_(std::move(caFile)), maxConcurrent_(maxConcurrent) {}

void HttpWorker::enqueue(HttpRequest request, HttpClient::Completion completion) {
    if (stopping_)
        return;
    // Made on first use so that the manager belongs to the thread that calls enqueue; Qt requires
    // it to be used from that thread. The certificate file is therefore read once, at the first
    // request.
    if (!manager_) {
        manager_ = std::make_unique<QNetworkAccessManager>();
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

// A request refused by start does not raise running_, so the loop goes straight on to the next
// one.
void HttpWorker::startWaiting() {
    while (!stopping_ && running_ < maxConcurrent_ && !waiting_.empty()) {
        Pending next = std::move(waiting_.front());
        waiting_.pop_front();
        start(std::move(next));
    }
}

// A refusal completes at once, inside the enqueue call when a slot is free, and never reaches the
// network.
void HttpWorker::start(Pending pending) {
    const HttpRequest& r = pending.request;
    if (r.url.scheme() != QLatin1StringView("https")) {
        // Nothing travels to the services without TLS.
        HttpResult refused;
        refused.transportFailed = true;
        refused.errorDomain = QString::fromLatin1(QtHttpClient::kTransportDomain);
        refused.errorCode = QNetworkReply::ProtocolUnknownError;
        refused.errorText = QStringLiteral("only https is allowed");
        if (pending.completion)
            pending.completion(std::move(refused));
        return;
    }
    QNetworkRequest request(r.url);
    request.setTransferTimeout(static_cast<int>(r.timeout.count()));
    request.setSslConfiguration(tls_);
    for (const auto& [name, value] : r.headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = manager_->sendCustomRequest(request, r.method, r.body);
    ++running_;
    auto completion = std::move(pending.completion);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, completion = std::move(completion)] { finished(reply, completion); });
}

// The slot is given back before the completion runs, so a request enqueued from inside it can
// start at once. The reply is the sender of the signal being handled, so it is deleted later and
// stays readable for resultOf.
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
    HttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        // An HTTP answer came; a status outside 200-299 is the answer's business, not a transport
        // failure.
        result.status = status.toInt();
        result.body = reply->readAll();
        return result;
    }
    result.transportFailed = true;
    result.errorDomain = QString::fromLatin1(QtHttpClient::kTransportDomain);
    // Keeps a transport failure from carrying code 0, which is NoError.
    result.errorCode = reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError
                                                                : reply->error();
    result.errorText = reply->errorString();
    return result;
}

// The flag comes first so that nothing new starts. Each reply is disconnected before abort,
// because abort emits finished and would otherwise call back into this object during the loop. The
// manager is the replies' parent, which is how findChildren finds them and why resetting it
// deletes them.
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
