// The HTTP seam of the account-service client: one request in, one result out. Completions run on
// the client's own worker thread, never on the main thread, exactly once per request.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <utility>

namespace quorvane::app {

struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The request fails when it makes no progress for this long, and ends this long after it is
    // sent whatever has arrived by then (zero or less: at once).
    std::chrono::milliseconds timeout{5000};
};

struct HttpResult {
    // A transport failure: no whole HTTP answer came (connection, TLS, time-out, a body cut short
    // or larger than 4 MiB), whatever status line came first, or the answer was a redirect (3xx),
    // which is never followed. Then errorDomain, errorCode and errorText describe it, and status
    // and body are left empty.
    bool transportFailed = false;
    QString errorDomain;
    int errorCode = 0;
    QString errorText;
    // The HTTP answer, when one came (any status).
    int status = 0;
    QByteArray body;
};

class HttpClient {
 public:
    using Completion = std::function<void(HttpResult)>;

    virtual ~HttpClient() = default;
    // Starts the request at once (or as soon as fewer than the client's limit run); callable from
    // any thread.
    virtual void send(HttpRequest request, Completion completion) = 0;
};

}  // namespace quorvane::app
