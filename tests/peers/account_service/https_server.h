// A small HTTPS/1.1 server on QTcpServer and QSslSocket: one request at a time per connection,
// keep-alive, bodies by Content-Length. The handler decides the answer, or to stall, drop or pace
// it.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <chrono>
#include <functional>

namespace account_service {

struct HttpRequestIn {
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

struct HttpReplyOut {
    // Answer: the whole body. Stall: nothing, the connection stays open. Drop: the connection is
    // reset. CutShort and StallInBody send the head with a Content-Length of declaredLength and
    // only the body given, then close the connection or keep it open without another byte.
    // Paced sends the head, then the body in the pieces of pace (by default one byte a second: a
    // dribble).
    enum class Kind { Answer, Stall, Drop, CutShort, StallInBody, Paced };
    // One piece of a paced body: this many bytes, this long after the piece before (or the head).
    struct PaceStep {
        qsizetype bytes = 1;
        std::chrono::milliseconds after{1000};
    };
    Kind kind = Kind::Answer;
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    qsizetype declaredLength = -1;  // -1: the body's own size
    QByteArray location{};          // a Location header when not empty
    // The pieces of a paced body in turn; the last one repeats until the body is out.
    QList<PaceStep> pace{PaceStep{}};
    QByteArray contentEncoding{};  // a Content-Encoding header when not empty (the body as sent)
};

class HttpsServer final : public QTcpServer {
    Q_OBJECT
 public:
    using Handler = std::function<HttpReplyOut(const HttpRequestIn&)>;

    HttpsServer(QSslCertificate certificate, QSslKey key, Handler handler);

 protected:
    void incomingConnection(qintptr descriptor) override;

 private:
    void serve(QSslSocket* socket);
    static void pace(QSslSocket* socket, const HttpReplyOut& reply);

    QSslCertificate certificate_;
    QSslKey key_;
    Handler handler_;
};

}  // namespace account_service
