// A stand-in helper on a local socket: says hello on every connection (4321, then 4322, ...),
// answers version requests with ["1.0", "66"] and a connect with the status 1, and records every
// call. Closing its client is the helper dying.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <functional>
#include <string>
#include <vector>

#include "xpc/frame_codec.h"
#include "xpc/messages.h"

namespace quorvane::app::testing {

// Runs the event loop until done() holds, for at most ten seconds.
inline bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct StandInHelper {
    explicit StandInHelper(const QString& path) {
        server.listen(path);
        serve();
    }
    // Takes over a socket that already listens.
    explicit StandInHelper(qintptr listeningFd) {
        server.listen(listeningFd);
        serve();
    }
    void serve() {
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            client = server.nextPendingConnection();
            decoder = xpc::FrameDecoder();
            write(xpc::helloMessage(kFirstPid + connections++));
            QLocalSocket* socket = client;
            QObject::connect(socket, &QLocalSocket::readyRead, [this, socket] {
                if (socket == client)
                    read();
            });
        });
    }
    void read() {
        const QByteArray data = client->readAll();
        decoder.feed(data.constData(), static_cast<size_t>(data.size()));
        nlohmann::json message;
        while (decoder.next(message) == xpc::FrameDecoder::Status::Message) {
            calls.push_back(message.value("call", std::string()));
            if (calls.back() == xpc::kCallGetVersion)
                write(xpc::versionReplyMessage(message.value("id", int64_t{0}), {"1.0", "66"}));
            if (calls.back() == xpc::kCallConnect)
                write(xpc::connectStauteMessage(1));
        }
    }
    void write(const nlohmann::json& message) {
        const auto frame = xpc::encodeFrame(message);
        client->write(frame->data(), static_cast<qint64>(frame->size()));
        client->flush();
    }
    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const auto& c : calls)
            n += c == call ? 1 : 0;
        return n;
    }

    static constexpr int64_t kFirstPid = 4321;
    QLocalServer server;
    QLocalSocket* client = nullptr;  // the latest connection
    int connections = 0;
    xpc::FrameDecoder decoder;
    std::vector<std::string> calls;
};

}  // namespace quorvane::app::testing
