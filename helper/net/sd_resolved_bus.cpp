// ResolvedBus over sd-bus on the system bus.
#include <arpa/inet.h>
#include <systemd/sd-bus.h>

#include <cstring>

#include "helper/net/resolved_bus.h"

namespace quorvane::helper::net {

namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";

// A result of 0 or above is success. On failure the message carried by error comes first, as it
// says more than the errno text used when there is none.
std::string errorText(int result, const sd_bus_error& error) {
    if (result >= 0) {
        return {};
    }
    if (error.message != nullptr) {
        return error.message;
    }
    return std::strerror(-result);
}

// Turns each setter into one blocking call on the Manager object and reports failure as text. Owns
// bus_ from construction on. Nothing here locks the connection, so calls on one object need to
// come one at a time.
class SdResolvedBus : public ResolvedBus {
 public:
    explicit SdResolvedBus(sd_bus* bus) : bus_(bus) {}
    ~SdResolvedBus() override { sd_bus_flush_close_unref(bus_); }

    // The body is "ia(iay)": the link index, then one struct of family and address bytes per
    // server, built step by step because the number of servers varies. Each step runs only while
    // result is not negative, so the first failure skips the rest and reaches the single clean-up;
    // message may still be null there, which sd_bus_message_unref accepts.
    std::string setLinkDns(int ifindex, const std::vector<uint32_t>& servers) override {
        sd_bus_message* message = nullptr;
        int result =
            sd_bus_message_new_method_call(bus_, &message, kService, kPath, kManager, "SetLinkDNS");
        if (result >= 0) {
            result = sd_bus_message_append(message, "i", ifindex);
        }
        if (result >= 0) {
            result = sd_bus_message_open_container(message, 'a', "(iay)");
        }
        for (size_t i = 0; result >= 0 && i < servers.size(); ++i) {
            // servers holds host order and the message wants network order: 0x0A000001 goes out as
            // the bytes 10, 0, 0, 1.
            const uint32_t network = htonl(servers[i]);
            result = sd_bus_message_open_container(message, 'r', "iay");
            if (result >= 0) {
                result = sd_bus_message_append(message, "i", AF_INET);
            }
            if (result >= 0) {
                result = sd_bus_message_append_array(message, 'y', &network, sizeof network);
            }
            if (result >= 0) {
                result = sd_bus_message_close_container(message);
            }
        }
        if (result >= 0) {
            result = sd_bus_message_close_container(message);
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (result >= 0) {
            result = sd_bus_call(bus_, message, 0, &error, nullptr);
        }
        std::string text = errorText(result, error);
        sd_bus_error_free(&error);
        sd_bus_message_unref(message);
        return text;
    }

    std::string setLinkDomains(int ifindex, const std::string& domain, bool routingOnly) override {
        // The first 1 is the array's length, followed by the fields of its one struct. sd-bus
        // reads a "b" from the varargs as an int, hence 1 or 0 for routingOnly.
        return call("SetLinkDomains", "ia(sb)", ifindex, 1, domain.c_str(), routingOnly ? 1 : 0);
    }

    std::string setLinkDefaultRoute(int ifindex, bool enable) override {
        return call("SetLinkDefaultRoute", "ib", ifindex, enable ? 1 : 0);
    }

    std::string revertLink(int ifindex) override { return call("RevertLink", "i", ifindex); }

    // Asks in two steps: GetLink gives the link's object path, then that object's DNS property is
    // read. A failure of either call gives an empty list, which looks the same as a link without
    // servers.
    std::vector<uint32_t> linkDns(int ifindex) override {
        std::vector<uint32_t> servers;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* linkPath = nullptr;
        std::string path;
        if (sd_bus_call_method(bus_, kService, kPath, kManager, "GetLink", &error, &reply, "i",
                               ifindex) >= 0 &&
            sd_bus_message_read(reply, "o", &linkPath) >= 0) {
            // linkPath points into reply, so the text is copied before the reply is released.
            path = linkPath;
        }
        // The unref returns null and sd_bus_error_free resets error, so both can be used again for
        // the second call.
        reply = sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (path.empty()) {
            return servers;
        }
        if (sd_bus_get_property(bus_, kService, path.c_str(), "org.freedesktop.resolve1.Link",
                                "DNS", &error, &reply, "a(iay)") >= 0) {
            readServers(reply, servers);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return servers;
    }

 private:
    static void readServers(sd_bus_message* reply, std::vector<uint32_t>& servers) {
        if (sd_bus_message_enter_container(reply, 'a', "(iay)") < 0) {
            return;
        }
        // Gives 0 at the end of the array and a negative value on error; both end the loop and
        // keep the servers read so far.
        while (sd_bus_message_enter_container(reply, 'r', "iay") > 0) {
            int family = 0;
            const void* bytes = nullptr;
            size_t size = 0;
            if (sd_bus_message_read(reply, "i", &family) < 0 ||
                sd_bus_message_read_array(reply, 'y', &bytes, &size) < 0) {
                return;
            }
            // Only IPv4 fits the uint32_t result. Other entries, such as 16-byte IPv6 addresses,
            // are passed over, but their struct is still exited below so that the next can be
            // entered.
            if (family == AF_INET && size == 4) {
                uint32_t network = 0;
                std::memcpy(&network, bytes, 4);
                servers.push_back(ntohl(network));
            }
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
    }

    // args go into C varargs unchecked, so their number and types have to match signature exactly.
    template <typename... Args>
    std::string call(const char* method, const char* signature, Args... args) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int result = sd_bus_call_method(bus_, kService, kPath, kManager, method, &error,
                                              nullptr, signature, args...);
        std::string text = errorText(result, error);
        sd_bus_error_free(&error);
        return text;
    }

    sd_bus* bus_;
};

}  // namespace

std::unique_ptr<ResolvedBus> connectResolvedBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return nullptr;
    }
    // An open bus does not show that the service is there, so it is pinged first; without an
    // answer the caller gets null.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_call_method(bus, kService, kPath, "org.freedesktop.DBus.Peer", "Ping",
                                          &error, nullptr, "");
    sd_bus_error_free(&error);
    if (result < 0) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return std::make_unique<SdResolvedBus>(bus);
}

}  // namespace quorvane::helper::net
