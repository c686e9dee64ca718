#include "helper/net/rtnetlink.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvane::helper::net::rtnetlink {

namespace {

struct SocketCloser {
    void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using Socket = std::unique_ptr<mnl_socket, SocketCloser>;

Socket openSocket() {
    Socket socket(mnl_socket_open(NETLINK_ROUTE));
    if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        return nullptr;
    }
    return socket;
}

struct Dispatch {
    const std::function<void(const nlmsghdr*)>* each;
};

int onMessage(const nlmsghdr* header, void* data) {
    auto* dispatch = static_cast<Dispatch*>(data);
    if (dispatch->each != nullptr && *dispatch->each) {
        (*dispatch->each)(header);
    }
    return MNL_CB_OK;
}

int run(uint16_t type, uint16_t flags, const std::function<void(nlmsghdr*)>& fill,
        const std::function<void(const nlmsghdr*)>* each) {
    Socket socket = openSocket();
    if (!socket) {
        return -errno;
    }
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = type;
    header->nlmsg_flags = NLM_F_REQUEST | flags;
    const auto sequence = static_cast<unsigned>(time(nullptr));
    header->nlmsg_seq = sequence;
    fill(header);
    const unsigned portId = mnl_socket_get_portid(socket.get());
    if (mnl_socket_sendto(socket.get(), header, header->nlmsg_len) < 0) {
        return -errno;
    }
    Dispatch dispatch{each};
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
        if (received < 0) {
            return -errno;
        }
        const int result = mnl_cb_run(buffer.data(), static_cast<size_t>(received), sequence,
                                      portId, onMessage, &dispatch);
        if (result < 0) {
            return errno != 0 ? -errno : -EIO;
        }
        if (result == MNL_CB_STOP) {
            return 0;
        }
    }
}

// Reads acknowledgements until every request of the run [first, end) has one.
int readAcks(mnl_socket* socket, unsigned base, size_t first, size_t end, std::vector<int>& results,
             std::vector<char>& buffer) {
    size_t answered = 0;
    const unsigned portId = mnl_socket_get_portid(socket);
    while (answered < end - first) {
        const ssize_t received = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        if (received < 0) {
            return -errno;
        }
        int left = static_cast<int>(received);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
             mnl_nlmsg_ok(header, left); header = mnl_nlmsg_next(header, &left)) {
            if (header->nlmsg_type != NLMSG_ERROR || header->nlmsg_pid != portId ||
                header->nlmsg_len < mnl_nlmsg_size(sizeof(nlmsgerr))) {
                continue;
            }
            const size_t index = header->nlmsg_seq - base;
            if (index < first || index >= end) {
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

std::vector<int> requestMany(uint16_t type, uint16_t flags, size_t count,
                             const std::function<void(size_t, nlmsghdr*)>& fill) {
    // Sized so that a run's acknowledgements always fit the receive buffer.
    constexpr size_t kRunBytes = 32 * 1024;
    constexpr size_t kMessageRoom = 256;
    std::vector<int> results(count, -EIO);
    if (count == 0) {
        return results;
    }
    Socket socket = openSocket();
    if (!socket) {
        std::fill(results.begin(), results.end(), -errno);
        return results;
    }
    int on = 1;
    mnl_socket_setsockopt(socket.get(), NETLINK_CAP_ACK, &on, sizeof on);
    mnl_socket_setsockopt(socket.get(), NETLINK_EXT_ACK, &on, sizeof on);
    const int receiveBuffer = 1 << 20;
    ::setsockopt(mnl_socket_get_fd(socket.get()), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                 sizeof receiveBuffer);
    const auto base = static_cast<unsigned>(time(nullptr)) & 0x7FFFFFFFu;
    std::vector<char> run(kRunBytes + kMessageRoom);
    std::vector<char> answer(MNL_SOCKET_BUFFER_SIZE * 4);
    size_t next = 0;
    while (next < count) {
        const size_t first = next;
        size_t used = 0;
        while (next < count && used + kMessageRoom <= kRunBytes) {
            nlmsghdr* header = mnl_nlmsg_put_header(run.data() + used);
            header->nlmsg_type = type;
            header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
            header->nlmsg_seq = base + static_cast<unsigned>(next);
            fill(next, header);
            used += NLMSG_ALIGN(header->nlmsg_len);
            ++next;
        }
        int error = 0;
        if (mnl_socket_sendto(socket.get(), run.data(), used) < 0) {
            error = -errno;
        } else {
            error = readAcks(socket.get(), base, first, next, results, answer);
        }
        if (error != 0) {
            std::fill(results.begin() + static_cast<long>(first), results.end(), error);
            return results;
        }
    }
    return results;
}

int request(uint16_t type, uint16_t flags, const std::function<void(nlmsghdr*)>& fill) {
    return run(type, flags | NLM_F_ACK, fill, nullptr);
}

int dump(uint16_t type, const std::function<void(nlmsghdr*)>& fill,
         const std::function<void(const nlmsghdr*)>& each) {
    return run(type, NLM_F_DUMP, fill, &each);
}

std::string errorText(const char* what, int result) {
    if (result == 0) {
        return {};
    }
    return std::string(what) + ": " + std::strerror(-result);
}

}  // namespace quorvane::helper::net::rtnetlink
