/*
 * Talks to the kernel's routing netlink socket, with one channel opened per exchange. request and
 * dump go through converse, which sends a single message and reads datagrams until libmnl reports
 * the end of the answer. requestMany instead packs many messages into each send and matches the
 * acknowledgements to them by sequence number in readAcks. Failures travel as negative errno
 * values, and an opener that returns null must leave its reason in errno.
 */
#include "helper/net/rtnetlink.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvane::helper::net::rtnetlink {

namespace {

// Large enough for the biggest datagram the kernel sends in a dump, so none is cut short. A dump
// is handed on a datagram at a time from this buffer, never gathered whole.
constexpr size_t kAnswerBytes = 32 * 1024;

// Owns the socket and closes it. Calls cut short by a signal are retried here, which leaves -EINTR
// free to mean an interrupted dump further up.
class KernelChannel : public Channel {
 public:
    explicit KernelChannel(mnl_socket* socket) : socket_(socket) {}
    ~KernelChannel() override { mnl_socket_close(socket_); }
    KernelChannel(const KernelChannel&) = delete;
    KernelChannel& operator=(const KernelChannel&) = delete;

    int send(const void* bytes, size_t length) override {
        while (mnl_socket_sendto(socket_, bytes, length) < 0) {
            if (errno != EINTR) {
                return -errno;
            }
        }
        return 0;
    }
    ssize_t receive(void* buffer, size_t size) override {
        for (;;) {
            const ssize_t received = mnl_socket_recvfrom(socket_, buffer, size);
            if (received >= 0) {
                return received;
            }
            if (errno != EINTR) {
                return -errno;
            }
        }
    }
    unsigned portId() const override { return mnl_socket_get_portid(socket_); }

 private:
    mnl_socket* socket_;
};

int lastError() {
    // With errno at 0 a failure would read as success, so it becomes -EIO.
    return errno != 0 ? -errno : -EIO;
}

nlmsghdr* putRequest(std::vector<char>& buffer, uint16_t type, uint16_t flags, unsigned sequence,
                     const std::function<void(nlmsghdr*)>& fill) {
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = type;
    header->nlmsg_flags = NLM_F_REQUEST | flags;
    header->nlmsg_seq = sequence;
    // fill appends the payload and nlmsg_len grows with it, so the length may be read only after
    // this call.
    fill(header);
    return header;
}

// Whether any message of the datagram carries the kernel's mark of an interrupted dump.
bool markedInterrupted(const char* datagram, size_t length) {
    int left = static_cast<int>(length);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(datagram); mnl_nlmsg_ok(header, left);
         header = mnl_nlmsg_next(header, &left)) {
        if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
            return true;
        }
    }
    return false;
}

// Hands one data message of an answer to the dump's caller.
int takeMessage(const nlmsghdr* header, void* data) {
    (*static_cast<std::function<void(const nlmsghdr*)>*>(data))(header);
    return MNL_CB_OK;
}

// Sends one request and reads the kernel's answer to it a datagram at a time, handing each data
// message to take (with data) until the answer ends. 0 or a negative errno; -EINTR when the
// kernel marked the answer interrupted.
int converse(const ChannelOpener& open, uint16_t type, uint16_t flags,
             const std::function<void(nlmsghdr*)>& fill, mnl_cb_t take, void* data) {
    const auto channel = open();
    if (!channel) {
        return lastError();
    }
    std::vector<char> buffer(kAnswerBytes);
    const auto sequence = static_cast<unsigned>(time(nullptr));
    const nlmsghdr* header = putRequest(buffer, type, flags, sequence, fill);
    if (const int error = channel->send(header, header->nlmsg_len); error < 0) {
        return error;
    }
    const unsigned portId = channel->portId();
    for (;;) {
        const ssize_t received = channel->receive(buffer.data(), buffer.size());
        if (received < 0) {
            return static_cast<int>(received);
        }
        // Checked before the datagram is handed on, so take sees none of a marked one; messages of
        // earlier datagrams may already be with the caller, which is why dump has reset.
        if (markedInterrupted(buffer.data(), static_cast<size_t>(received))) {
            return -EINTR;
        }
        // Keeps lastError from reporting a stale code if mnl_cb_run fails without setting errno.
        errno = 0;
        const int result =
            mnl_cb_run(buffer.data(), static_cast<size_t>(received), sequence, portId, take, data);
        if (result < 0) {
            return lastError();
        }
        // libmnl stops both at the end of a dump and at an acknowledgement with error 0, so this
        // ends either kind of exchange; any other result means reading on.
        if (result == MNL_CB_STOP) {
            return 0;
        }
    }
}

// Reads acknowledgements until every request of the run [first, end) has one.
int readAcks(Channel& channel, unsigned base, size_t first, size_t end, std::vector<int>& results,
             std::vector<char>& buffer) {
    size_t answered = 0;
    const unsigned portId = channel.portId();
    while (answered < end - first) {
        const ssize_t received = channel.receive(buffer.data(), buffer.size());
        if (received < 0) {
            return static_cast<int>(received);
        }
        int left = static_cast<int>(received);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
             mnl_nlmsg_ok(header, left); header = mnl_nlmsg_next(header, &left)) {
            if (header->nlmsg_type != NLMSG_ERROR || header->nlmsg_pid != portId ||
                header->nlmsg_len < mnl_nlmsg_size(sizeof(nlmsgerr))) {
                continue;
            }
            // Undoes the numbering of requestMany: with base 1000, sequence 1003 is request 3. A
            // sequence below base wraps to a huge index and fails the range check.
            const size_t index = header->nlmsg_seq - base;
            // A result other than 1 is already answered; skipping it keeps a repeated
            // acknowledgement from being counted twice and ending the loop early.
            if (index < first || index >= end || results[index] != 1) {
                continue;
            }
            const auto* error = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(header));
            results[index] = error->error;
            ++answered;
        }
    }
    return 0;
}

}  // namespace

std::unique_ptr<Channel> openKernelChannel() {
    mnl_socket* socket = mnl_socket_open(NETLINK_ROUTE);
    if (socket == nullptr) {
        return nullptr;
    }
    if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        // Closing the socket may overwrite errno, which lastError reads after this returns null.
        const int error = errno;
        mnl_socket_close(socket);
        errno = error;
        return nullptr;
    }
    int on = 1;
    // Capped acknowledgements do not echo the failed request's payload, which keeps them small.
    // The results of these options are not checked, so the channel opens without them too.
    mnl_socket_setsockopt(socket, NETLINK_CAP_ACK, &on, sizeof on);
    mnl_socket_setsockopt(socket, NETLINK_EXT_ACK, &on, sizeof on);
    const int receiveBuffer = 1 << 20;
    ::setsockopt(mnl_socket_get_fd(socket), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                 sizeof receiveBuffer);
    return std::make_unique<KernelChannel>(socket);
}

std::vector<int> requestMany(const ChannelOpener& open, uint16_t type, uint16_t flags, size_t count,
                             const std::function<void(size_t, nlmsghdr*)>& fill) {
    // Sized so that a run's acknowledgements always fit the receive buffer.
    constexpr size_t kRunBytes = 32 * 1024;
    constexpr size_t kMessageRoom = 256;
    // 1 marks a request not yet answered: no acknowledgement carries a positive value.
    std::vector<int> results(count, 1);
    if (count == 0) {
        return results;
    }
    const auto channel = open();
    if (!channel) {
        std::fill(results.begin(), results.end(), lastError());
        return results;
    }
    // With the top bit clear, adding an index below 2^31 cannot wrap the sequence number.
    const auto base = static_cast<unsigned>(time(nullptr)) & 0x7FFFFFFFu;
    std::vector<char> run(kRunBytes + kMessageRoom);
    std::vector<char> answer(kAnswerBytes);
    size_t next = 0;
    while (next < count) {
        const size_t first = next;
        size_t used = 0;
        // A message is started only while kMessageRoom bytes are left in the run, so fill must
        // keep each one, header included, within 256 bytes. With 44-byte messages the last starts
        // at 32472 and a run holds 739.
        while (next < count && used + kMessageRoom <= kRunBytes) {
            nlmsghdr* header = mnl_nlmsg_put_header(run.data() + used);
            header->nlmsg_type = type;
            header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
            header->nlmsg_seq = base + static_cast<unsigned>(next);
            fill(next, header);
            used += NLMSG_ALIGN(header->nlmsg_len);
            ++next;
        }
        int error = channel->send(run.data(), used);
        if (error == 0) {
            // The run's acknowledgements are read before the next run is sent, so they do not pile
            // up in the socket across runs.
            error = readAcks(*channel, base, first, next, results, answer);
        }
        if (error != 0) {
            // Everything from this run's first request on takes the error, including requests
            // already answered and those never sent; earlier runs keep their own results.
            std::fill(results.begin() + static_cast<long>(first), results.end(), error);
            return results;
        }
    }
    return results;
}

int request(const ChannelOpener& open, uint16_t type, uint16_t flags,
            const std::function<void(nlmsghdr*)>& fill) {
    // No callback is needed: the acknowledgement carries no data, and its error code becomes the
    // result.
    return converse(open, type, NLM_F_ACK | flags, fill, nullptr, nullptr);
}

int dump(const ChannelOpener& open, uint16_t type, const std::function<void(nlmsghdr*)>& fill,
         const std::function<void(const nlmsghdr*)>& each, const std::function<void()>& reset) {
    auto handOn = each;  // mnl_cb_run wants its data writable
    // Starting at -EINTR lets the loop in; after that only an interrupted dump is tried again.
    int result = -EINTR;
    for (int attempt = 0; attempt < kDumpAttempts && result == -EINTR; ++attempt) {
        result = converse(open, type, NLM_F_DUMP, fill, takeMessage, &handOn);
        if (result < 0) {
            // Runs after every failed attempt, the last included, so the caller can drop a partial
            // answer before a retry or the error return.
            reset();
        }
    }
    return result < 0 ? result : 0;
}

std::string errorText(const char* what, int result) {
    if (result == 0) {
        return {};
    }
    // result must be 0 or a negative errno: -EEXIST gives what followed by ": File exists".
    return std::string(what) + ": " + std::strerror(-result);
}

}  // namespace quorvane::helper::net::rtnetlink
