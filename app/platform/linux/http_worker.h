// The part of QtHttpClient that lives on its worker thread: the network access manager, the queue
// of waiting requests and the replies under way.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <deque>
#include <memory>

#include "http_client.h"
#include "xpc/frame_codec.h"

class QNetworkReply;

namespace quorvane::app {

class HttpWorker final : public QObject {
    Q_OBJECT
 public:
    HttpWorker(QString caFile, int maxConcurrent);

    // An answer whose body grows beyond this is abandoned as a transport failure.
    static constexpr qint64 kMaxBody = xpc::kMaxFrameBody;

    // Both run on the worker thread.
    void enqueue(HttpRequest request, HttpClient::Completion completion);
    // Drops every waiting request and aborts those under way without calling their completions.
    void shutdown();

 private:
    struct Pending {
        HttpRequest request;
        HttpClient::Completion completion;
    };
    void startWaiting();
    void start(Pending pending);
    void finished(QNetworkReply* reply, const HttpClient::Completion& completion);
    static HttpResult resultOf(QNetworkReply* reply);

    QString caFile_;
    int maxConcurrent_;
    int running_ = 0;
    bool stopping_ = false;
    std::unique_ptr<QNetworkAccessManager> manager_;
    QSslConfiguration tls_;
    std::deque<Pending> waiting_;
};

}  // namespace quorvane::app
