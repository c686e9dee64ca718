/*
 * Passes a show request over a local socket. The client writes a fixed request; the server runs
 * its handler, or remembers the request until there is one, then answers and closes. One client
 * function blocks until the answer or the timeout, while the other returns at once and needs a
 * running event loop.
 */
#include "reopen_channel.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace quorvane::ui {

namespace {
const QByteArray kRequest = "show\n";
const QByteArray kAnswer = "ok\n";
}  // namespace

ReopenServer::ReopenServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

ReopenServer::~ReopenServer() = default;

bool ReopenServer::listen(const QString& socketPath) {
    // A socket file left by a crashed run would make listen() fail. Call this only when no live
    // copy owns the path, since its file would be removed too.
    QLocalServer::removeServer(socketPath);
    return server_->listen(socketPath);
}

void ReopenServer::setHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
    // However many requests came early, the flag turns them into one call.
    if (handler_ && requestedEarly_) {
        requestedEarly_ = false;
        handler_();
    }
}

void ReopenServer::serve(QLocalSocket* socket) {
    // Stream data can arrive in pieces, so fewer than 5 bytes wait for the next readyRead.
    if (socket->bytesAvailable() < kRequest.size())
        return;
    const QByteArray request = socket->read(kRequest.size());
    if (request != kRequest) {
        socket->abort();
        return;
    }
    if (handler_)
        handler_();
    else
        requestedEarly_ = true;
    socket->write(kAnswer);
    socket->disconnectFromServer();
}

bool askRunningCopyToShow(const QString& socketPath, std::chrono::milliseconds timeout) {
    // One deadline covers all the waits: of 500 ms, 200 spent connecting leave 300.
    QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return false;
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return false;
    QByteArray answer;
    while (answer.size() < kAnswer.size()) {
        if (!socket.bytesAvailable() &&
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
        answer += socket.read(kAnswer.size() - answer.size());
    }
    return answer == kAnswer;
}

void postShowRequest(const QString& socketPath, std::chrono::milliseconds timeout) {
    auto* socket = new QLocalSocket;
    QObject::connect(socket, &QLocalSocket::connected, socket,
                     [socket] { socket->write(kRequest); });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, &QObject::deleteLater);
    // The socket is the timer's context, so the timer lapses if the socket is deleted first.
    QTimer::singleShot(timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->connectToServer(socketPath);
}

}  // namespace quorvane::ui
