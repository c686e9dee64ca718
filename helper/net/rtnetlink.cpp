#include "rtnetlink.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <time.h>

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

}  // namespace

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
