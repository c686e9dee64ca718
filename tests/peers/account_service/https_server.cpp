/*
 * Accepts TLS connections, cuts the byte stream into HTTP requests and carries out the replies of
 * a handler, including deliberately broken or slow ones. Each socket keeps its own state in two
 * dynamic properties: "buffer" holds an unfinished request, and "stalled" makes serve() discard
 * input. The work is driven by socket and timer signals, so a slow reply on one connection does
 * not hold up the others.
 */
#include "https_server.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

namespace account_service {

namespace {

// This limit is tested while the end of the header has not arrived; the body limit is tested
// against the announced length, before the body is collected.
constexpr qsizetype kMaxHeader = 64 * 1024;
constexpr qsizetype kMaxBody = 1024 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        default:
            return "Status";
    }
}

}  // namespace

HttpsServer::HttpsServer(QSslCertificate certificate, QSslKey key, Handler handler)
    : certificate_(std::move(certificate)), key_(std::move(key)), handler_(std::move(handler)) {}

// The server handles the socket itself and never queues it as a pending connection. The socket
// deletes itself on disconnect and takes its pace timer, a child object, along.
void HttpsServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate_);
    tls.setPrivateKey(key_);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    socket->setSslConfiguration(tls);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { serve(socket); });
    socket->startServerEncryption();
}

// Runs whenever bytes arrive, which may be part of a request or several requests. The loop answers
// each complete one and keeps the rest for the next call.
void HttpsServer::serve(QSslSocket* socket) {
    if (socket->property("stalled").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            // After abort() the socket can still be used below, because deleteLater() takes effect
            // only back in the event loop.
            if (buffer.size() > kMaxHeader)
                socket->abort();
            break;
        }
        HttpRequestIn request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // value() yields an empty string for a missing part, so a malformed request line reaches
        // the handler with an empty target.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // Names are stored in lower case, which is why handlers look up "host" and
            // "content-type". Lines without a name before the colon are skipped.
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(),
                                       line.mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (length < 0 || length > kMaxBody) {
            socket->abort();
            return;
        }
        // The 4 is the blank-line separator: with the header ending at 100 and a length of 50, 154
        // bytes are needed.
        if (buffer.size() < headerEnd + 4 + length)
            break;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        const HttpReplyOut reply = handler_(request);
        if (reply.kind == HttpReplyOut::Kind::Drop) {
            socket->abort();
            return;
        }
        if (reply.kind == HttpReplyOut::Kind::Stall) {
            // Only pace() clears this flag, so after a stall the connection stays open and silent
            // until the client closes it.
            socket->setProperty("stalled", true);
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                         reasonPhrase(reply.status) + "\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        // A declared length above the body size lets a reply promise more than it sends.
        const qsizetype declared =
            reply.declaredLength >= 0 ? reply.declaredLength : reply.body.size();
        out += "Content-Length: " + QByteArray::number(declared) + "\r\n";
        if (!reply.location.isEmpty())
            out += "Location: " + reply.location + "\r\n";
        if (!reply.contentEncoding.isEmpty())
            out += "Content-Encoding: " + reply.contentEncoding + "\r\n";
        out += "Connection: keep-alive\r\n\r\n";
        if (reply.kind == HttpReplyOut::Kind::Paced) {
            // The header goes out at once. The buffer is emptied because leftover bytes would
            // otherwise be put in front of the next request once the pace ends.
            socket->write(out);
            // Whatever the client sends meanwhile is dropped, as in a stall.
            socket->setProperty("buffer", QByteArray());
            pace(socket, reply);
            return;
        }
        out += reply.body;
        socket->write(out);
        if (reply.kind == HttpReplyOut::Kind::CutShort) {
            // disconnectFromHost() sends what is still queued before closing, whereas abort()
            // would lose the partial body.
            socket->disconnectFromHost();
            return;
        }
        if (reply.kind == HttpReplyOut::Kind::StallInBody) {
            socket->setProperty("stalled", true);
            return;
        }
    }
    socket->setProperty("buffer", buffer);
}

// Sends the body from a timer, waiting before each piece, the first included. With 10 bytes and a
// step of 4 bytes per 100 ms, it writes 4, 4 and 2 bytes at 100, 200 and 300 ms, and at 400 ms the
// connection accepts requests again.
void HttpsServer::pace(QSslSocket* socket, const HttpReplyOut& reply) {
    socket->setProperty("stalled", true);
    const QList<HttpReplyOut::PaceStep> steps =
        reply.pace.isEmpty() ? QList<HttpReplyOut::PaceStep>{{}} : reply.pace;
    auto* timer = new QTimer(socket);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    // The counters are shared pointers because the timer callback outlives this call and cannot
    // modify values it captured by copy.
    auto sent = std::make_shared<qsizetype>(0);
    auto next = std::make_shared<qsizetype>(0);  // index of the next step
    // The index is held at the last step, which therefore repeats: two steps are used as 0, 1, 1,
    // 1.
    auto step = [steps](qsizetype index) { return steps.at(std::min(index, steps.size() - 1)); };
    connect(timer, &QTimer::timeout, socket, [socket, timer, body = reply.body, sent, next, step] {
        if (*sent >= body.size()) {
            // The whole answer is out: the connection serves the next request again.
            timer->deleteLater();
            socket->setProperty("stalled", false);
            return;
        }
        // At least one byte is sent per tick, so the transfer always ends. mid() shortens the
        // final piece, while the counter may run past the size, hence the >= above.
        const qsizetype piece = std::max<qsizetype>(step(*next).bytes, 1);
        socket->write(body.mid(*sent, piece));
        *sent += piece;
        timer->start(step(++*next).after);
    });
    timer->start(step(0).after);
}

}  // namespace account_service
