// The link to the helper over its Unix-domain socket: length-prefixed JSON messages, the helper's
// hello with its process identifier, version requests paired with their replies by id. Lives on
// the main thread.
//
// The link makes the connection itself (a non-blocking connect) and hands the connected socket to
// a QLocalSocket. A connect refused because the helper's backlog is full (EAGAIN: the helper is
// there but busy, for example under a flood of connections from other users) is tried again,
// kFirstRetryDelay after the first refusal and then at growing intervals up to kMaxRetryDelay,
// for busyRetryWindow before the link counts as invalidated; every other failure invalidates it
// at once. Calls made meanwhile wait for the connection.
#pragma once

#include <sys/un.h>

#include <QByteArray>
#include <QLocalSocket>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "helper_link.h"
#include "xpc/frame_codec.h"

namespace quorvane::app {

class SocketHelperLink final : public HelperLink, private xpc::HelperToolProtocol {
 public:
    static constexpr std::chrono::milliseconds kBusyRetryWindow{5000};
    static constexpr std::chrono::milliseconds kFirstRetryDelay{5};
    static constexpr std::chrono::milliseconds kMaxRetryDelay{50};

    // socketPath: the helper's socket (the build's path in the application).
    explicit SocketHelperLink(const QString& socketPath,
                              std::chrono::milliseconds busyRetryWindow = kBusyRetryWindow);
    ~SocketHelperLink() override;

    void setObserver(HelperLinkObserver* observer) override { observer_ = observer; }
    bool hasConnection() const override { return socket_ != nullptr; }
    void connectToHelperTool() override;
    void dropConnection() override;
    int64_t processIdentifier() const override { return pid_; }
    xpc::HelperToolProtocol& proxy() override { return *this; }

 private:
    void connect(const nlohmann::json& connectDictionary) override;
    void disconnect() override;
    void stop() override;
    void wakeup_notify() override;
    void network_notify() override;
    void getVersionwithReply(xpc::VersionReply reply) override;

    // One connect attempt on connectingFd_: connected, retried later, or gone.
    void tryConnect();
    void send(const nlohmann::json& message);
    void flush();
    void onReadyRead();
    void onMessage(const nlohmann::json& message);
    void onGone();
    void reset();

    // The helper's socket, made once; none for a path that is empty or too long, which
    // invalidates every connection at once.
    const std::optional<sockaddr_un> address_;
    const std::chrono::milliseconds busyRetryWindow_;
    HelperLinkObserver* observer_ = nullptr;
    QPointer<QLocalSocket> socket_;
    int connectingFd_ = -1;  // the socket being connected, until it is handed to socket_
    QTimer retryTimer_;
    std::chrono::steady_clock::time_point busyUntil_;
    std::chrono::milliseconds retryDelay_{};
    xpc::FrameDecoder decoder_;
    std::vector<QByteArray> pending_;  // frames waiting for the connection
    std::map<int64_t, xpc::VersionReply> replies_;
    int64_t nextId_ = 1;
    int64_t pid_ = 0;
};

}  // namespace quorvane::app
