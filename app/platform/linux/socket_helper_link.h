// The link to the helper over its Unix-domain socket: length-prefixed JSON messages, the helper's
// hello with its process identifier, version requests paired with their replies by id. Lives on
// the main thread.
#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QPointer>
#include <QString>
#include <map>
#include <vector>

#include "helper_link.h"
#include "xpc/frame_codec.h"

namespace quorvane::app {

class SocketHelperLink final : public HelperLink, private xpc::HelperToolProtocol {
 public:
    // socketPath: the helper's socket (the build's path in the application).
    explicit SocketHelperLink(QString socketPath);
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

    void send(const nlohmann::json& message);
    void flush();
    void onReadyRead();
    void onMessage(const nlohmann::json& message);
    void onGone();
    void reset();

    QString socketPath_;
    HelperLinkObserver* observer_ = nullptr;
    QPointer<QLocalSocket> socket_;
    xpc::FrameDecoder decoder_;
    std::vector<QByteArray> pending_;  // frames waiting for the connection
    std::map<int64_t, xpc::VersionReply> replies_;
    int64_t nextId_ = 1;
    int64_t pid_ = 0;
};

}  // namespace quorvane::app
