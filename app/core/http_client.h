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
    // The request fails when it makes no progress for this long: when fewer than kProgressFloor
    // bytes of the answer's body, counted as they arrive on the wire, arrive in a window of this
    // length, windows counted one after another from when it is sent (zero or less: at once).
    std::chrono::milliseconds timeout{5000};
    // And it fails this long after it is sent, whatever is still arriving. A 4 MiB answer at
    // 1 Mbit/s takes 34 s of transfer alone, about 35 s on the wire; the rest is room for a slow
    // start, the set-up and the service's own time on a link slower still.
    std::chrono::milliseconds ceiling{60000};

    // Progress is the answer arriving at a useful rate, not single bytes.
    static constexpr qint64 kProgressFloor = 1024;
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
