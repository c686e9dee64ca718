// rtnetlink requests over libmnl. Every call opens a channel of its own (one conversation with the
// kernel), so calls from several threads never share one; tests hand in a channel of their own to
// play the kernel's part.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct nlmsghdr;

namespace quorvane::helper::net::rtnetlink {

// One conversation with the kernel: requests out, answers in, a datagram at a time. The kernel's
// channel restarts a call that a signal interrupted.
class Channel {
 public:
    virtual ~Channel() = default;
    // 0 or a negative errno.
    virtual int send(const void* bytes, size_t length) = 0;
    // The length of one datagram read into buffer, or a negative errno.
    virtual ssize_t receive(void* buffer, size_t size) = 0;
    // The port the kernel's answers are addressed to.
    virtual unsigned portId() const = 0;
};

// Opens a channel; null with errno set when none can be had.
using ChannelOpener = std::function<std::unique_ptr<Channel>()>;
// A NETLINK_ROUTE socket, with acknowledgements that do not echo the request.
std::unique_ptr<Channel> openKernelChannel();

// A dump that the kernel marks interrupted (the table changed while it was read) starts again,
// at most this many times in all.
inline constexpr int kDumpAttempts = 5;

// Sends one request built by fill (which gets the header with type, flags and sequence set) and
// waits for its acknowledgement. Returns 0 or a negative errno.
int request(const ChannelOpener& open, uint16_t type, uint16_t flags,
            const std::function<void(nlmsghdr*)>& fill);
// Sends count requests built by fill (its index and the header) on one channel, pipelined: a run
// of requests goes out in one send, then their acknowledgements are read. Returns 0 or a negative
// errno for each request, in order.
std::vector<int> requestMany(const ChannelOpener& open, uint16_t type, uint16_t flags, size_t count,
                             const std::function<void(size_t, nlmsghdr*)>& fill);
// Sends one dump request and calls each for every message of the answer as its datagram
// arrives. An attempt that fails, the kernel's answer marked interrupted among them, is followed
// by reset, in which the caller drops whatever each collected; an interrupted dump then starts
// again (see kDumpAttempts). So once dump returns 0, what each handed on since the last reset is
// one whole answer; on a negative errno (-EINTR when every attempt was interrupted) reset came
// after the last each, and nothing collected is left.
int dump(const ChannelOpener& open, uint16_t type, const std::function<void(nlmsghdr*)>& fill,
         const std::function<void(const nlmsghdr*)>& each, const std::function<void()>& reset);
// "": success; otherwise "<what>: <strerror>".
std::string errorText(const char* what, int result);

}  // namespace quorvane::helper::net::rtnetlink
