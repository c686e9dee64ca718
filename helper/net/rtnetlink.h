// rtnetlink requests over libmnl: one socket per request, every acknowledgement read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct nlmsghdr;

namespace quorvane::helper::net::rtnetlink {

// Sends one request built by fill (which gets the header with type, flags and sequence set) and
// waits for its acknowledgement. Returns 0 or a negative errno.
int request(uint16_t type, uint16_t flags, const std::function<void(nlmsghdr*)>& fill);
// Sends count requests built by fill (its index and the header) on one socket, pipelined: a run
// of requests goes out in one send, then their acknowledgements are read. Returns 0 or a negative
// errno for each request, in order.
std::vector<int> requestMany(uint16_t type, uint16_t flags, size_t count,
                             const std::function<void(size_t, nlmsghdr*)>& fill);
// Sends one dump request and calls each for every message of the answer. Returns 0 or -errno.
int dump(uint16_t type, const std::function<void(nlmsghdr*)>& fill,
         const std::function<void(const nlmsghdr*)>& each);
// "": success; otherwise "<what>: <strerror>".
std::string errorText(const char* what, int result);

}  // namespace quorvane::helper::net::rtnetlink
