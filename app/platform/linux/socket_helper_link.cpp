/*
 * Carries calls to the helper and its messages back over one connection at a time. A send opens
 * the connection when there is none; frames made before it is up wait in pending_, and flush()
 * writes them in order. Incoming bytes pass through decoder_ to onMessage(), which tries a hello,
 * then a version reply, then a call for the observer. A failed connection or a bad frame ends in
 * onGone(), which clears the connection's state before it tells the observer.
 */
#include "socket_helper_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "helper_frame.h"
#include "pv_app_model.h"
#include "xpc/messages.h"

namespace quorvane::app {

namespace {
// Version requests that the helper never answers are forgotten beyond this many.
constexpr size_t kMaxPendingReplies = 64;
// Frames queued while connecting beyond this many are dropped.
constexpr size_t kMaxPendingFrames = 64;

// The socket's address; none for a path that is empty or too long for one.
std::optional<sockaddr_un> addressOf(const QString& socketPath) {
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, so the zeroed array always keeps a
    // terminating zero byte: with Linux's 108 bytes, a path of 107 is accepted and one of 108 is
    // not.
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return address;
}
}  // namespace

SocketHelperLink::SocketHelperLink(const QString& socketPath,
                                   std::chrono::milliseconds busyRetryWindow)
    : address_(addressOf(socketPath)), busyRetryWindow_(busyRetryWindow) {
    retryTimer_.setSingleShot(true);
    QObject::connect(&retryTimer_, &QTimer::timeout, [this] { tryConnect(); });
}

SocketHelperLink::~SocketHelperLink() {
    // Not called from the socket's own signals: the socket can go at once.
    if (!socket_)
        return;
    QLocalSocket* socket = socket_;
    reset();
    // abort() can emit disconnected, which would run onGone() and call the observer from a link
    // being destroyed, so the signals are cut first.
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    delete socket;
}

void SocketHelperLink::connectToHelperTool() {
    if (socket_)
        return;
    auto* socket = new QLocalSocket();
    socket_ = socket;
    decoder_ = xpc::FrameDecoder();
    pid_ = 0;
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this] { onReadyRead(); });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [this] { onGone(); });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket,
                     [this](QLocalSocket::LocalSocketError) { onGone(); });
    connectingFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The retry window counts from here, once per connection, and is not extended by later
    // attempts.
    busyUntil_ = std::chrono::steady_clock::now() + busyRetryWindow_;
    retryDelay_ = kFirstRetryDelay;
    // The first attempt runs at once and may fail, so socket_ can be null again on return; callers
    // test it before they go on.
    tryConnect();
}

void SocketHelperLink::tryConnect() {
    if (!socket_ || connectingFd_ < 0 || !address_) {
        onGone();
        return;
    }
    if (::connect(connectingFd_, reinterpret_cast<const sockaddr*>(&*address_), sizeof *address_) ==
        0) {
        // The descriptor leaves connectingFd_ before the hand-over, so that reset() cannot close
        // it a second time.
        const int fd = std::exchange(connectingFd_, -1);
        if (!socket_->setSocketDescriptor(fd, QLocalSocket::ConnectedState)) {
            ::close(fd);
            onGone();
            return;
        }
        flush();
        return;
    }
    // A full backlog: the helper is there but has not yet taken the connections before this one.
    const bool busy = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (busy && std::chrono::steady_clock::now() < busyUntil_) {
        retryTimer_.start(retryDelay_);
        // From a first delay of 5 ms the waits are 5, 10, 20, 40 and then 50 ms, where the
        // doubling is capped.
        retryDelay_ = std::min(retryDelay_ * 2, kMaxRetryDelay);
        return;
    }
    if (busy)
        PVAppModel::applog_append(QStringLiteral("helper link: the helper's socket stayed busy"));
    onGone();
}

void SocketHelperLink::dropConnection() {
    if (!socket_)
        return;
    QLocalSocket* socket = socket_;
    reset();
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    // This can run inside one of the socket's own signals, for example after a bad frame in
    // onReadyRead(), so the deletion waits for the event loop.
    socket->deleteLater();
}

void SocketHelperLink::reset() {
    socket_ = nullptr;
    retryTimer_.stop();
    if (connectingFd_ >= 0)
        ::close(std::exchange(connectingFd_, -1));
    pending_.clear();
    // Version requests still waiting are forgotten here without a call to their handlers.
    replies_.clear();
    decoder_ = xpc::FrameDecoder();
    pid_ = 0;
}

void SocketHelperLink::onGone() {
    if (!socket_)
        return;
    // Read before dropConnection(), which sets pid_ to 0. A link that had its hello counts as
    // interrupted, one that never got so far as invalidated.
    const bool hadHello = pid_ >= 1;
    dropConnection();
    if (!observer_)
        return;
    if (hadHello)
        observer_->helperLinkInterrupted();
    else
        observer_->helperLinkInvalidated();
}

void SocketHelperLink::send(const nlohmann::json& message) {
    // Framing comes first, so a message that cannot be framed does not open a connection.
    const auto frame = frameForHelper(message);
    if (!frame) {
        PVAppModel::applog_append(QStringLiteral(
            "helper link: a message too large or too deep for one frame was not sent"));
        return;
    }
    connectToHelperTool();
    if (!socket_)
        return;
    QByteArray bytes(frame->data(), static_cast<qsizetype>(frame->size()));
    if (socket_->state() == QLocalSocket::ConnectedState) {
        socket_->write(bytes);
        return;
    }
    if (pending_.size() < kMaxPendingFrames)
        pending_.push_back(std::move(bytes));
}

void SocketHelperLink::flush() {
    if (!socket_)
        return;
    for (const auto& frame : pending_)
        socket_->write(frame);
    pending_.clear();
}

void SocketHelperLink::onReadyRead() {
    if (!socket_)
        return;
    const QByteArray data = socket_->readAll();
    decoder_.feed(data.constData(), static_cast<size_t>(data.size()));
    // One read can hold several frames or only part of one; the loop takes out the complete ones
    // and returns when more bytes are needed.
    for (;;) {
        nlohmann::json message;
        const auto status = decoder_.next(message);
        if (status == xpc::FrameDecoder::Status::NeedMore)
            return;
        if (status == xpc::FrameDecoder::Status::Failed) {
            PVAppModel::applog_append(QStringLiteral("helper link: bad frame, %1")
                                          .arg(QLatin1String(xpc::toString(decoder_.error()))));
            onGone();
            return;
        }
        onMessage(message);
        if (!socket_)
            return;  // the observer dropped the connection
    }
}

void SocketHelperLink::onMessage(const nlohmann::json& message) {
    if (const auto pid = xpc::parseHello(message)) {
        // An identifier below 1 is kept as 0, which onGone() treats as no hello.
        pid_ = *pid >= 1 ? *pid : 0;
        return;
    }
    if (const auto reply = xpc::parseVersionReply(message)) {
        auto it = replies_.find(reply->id);
        if (it == replies_.end())
            return;
        // The handler is moved out and its entry erased before the call, because it may use this
        // link again and change replies_.
        auto handler = std::move(it->second);
        replies_.erase(it);
        if (handler)
            handler(reply->result);
        return;
    }
    if (!observer_)
        return;
    const auto result = xpc::dispatchToClient(message, *observer_);
    if (result != xpc::DispatchResult::Dispatched)
        PVAppModel::applog_append(QStringLiteral("helper link: message ignored, %1")
                                      .arg(QLatin1String(xpc::toString(result))));
}

void SocketHelperLink::connect(const nlohmann::json& connectDictionary) {
    send(xpc::connectMessage(connectDictionary));
}
void SocketHelperLink::disconnect() {
    send(xpc::disconnectMessage());
}
void SocketHelperLink::stop() {
    send(xpc::stopMessage());
}
void SocketHelperLink::wakeup_notify() {
    send(xpc::wakeupNotifyMessage());
}
void SocketHelperLink::network_notify() {
    send(xpc::networkNotifyMessage());
}

void SocketHelperLink::getVersionwithReply(xpc::VersionReply reply) {
    connectToHelperTool();
    if (!socket_)
        return;
    // Ids only grow, so the map's first entry is the oldest: with ids 1 to 64 waiting, the next
    // request forgets id 1.
    if (replies_.size() >= kMaxPendingReplies)
        replies_.erase(replies_.begin());
    const int64_t id = nextId_++;
    replies_.emplace(id, std::move(reply));
    send(xpc::getVersionMessage(id));
}

}  // namespace quorvane::app
