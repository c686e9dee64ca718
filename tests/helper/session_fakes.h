// Fakes around the tunnel session: one timeline of status codes and sent datagrams on the
// virtual clock, the client that records the codes, the network set-up and the UDP sockets.
#pragma once

#include <atomic>

#include <sys/eventfd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/manual_scheduler.h"
#include "helper/core/client_channel.h"
#include "helper/session/session_network.h"
#include "helper/session/session_socket.h"
#include "wire.h"

namespace quorvane::test {

// Events with the virtual time at which they happened, as "<ms> <event>".
class Timeline {
 public:
    explicit Timeline(const ManualScheduler& clock) : clock_(clock) {}
    void add(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::to_string(clock_.now().count()) + " " + event);
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

 private:
    const ManualScheduler& clock_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// The application: codes go to the timeline, texts and whole log dictionaries to lists.
class RecordingClient final : public helper::ClientChannel {
 public:
    explicit RecordingClient(Timeline& timeline) : timeline_(timeline) {}
    void send(const nlohmann::json& message) override {
        const std::string call = message.value("call", "");
        if (call == "connectStaute:") {
            timeline_.add("code " + message["args"][0].dump());
        } else if (call == "connectDic:") {
            std::lock_guard lock(mutex_);
            logs_.push_back(message["args"][0]);
        }
    }
    bool isOpen() const override { return true; }
    void close() override {}
    bool waitSent(std::chrono::milliseconds) override { return true; }
    std::vector<nlohmann::json> logs() const {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& log : logs()) {
            if (log.contains("msg"))
                result.push_back(log["msg"]);
        }
        return result;
    }

 private:
    Timeline& timeline_;
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> logs_;
};

// The name of a sign by its code byte, for the timeline.
inline std::string signName(const std::vector<uint8_t>& datagram) {
    const auto code = tunnel_peer::parse_sign_code(
        std::span<const uint8_t>(datagram).subspan(std::min<size_t>(13, datagram.size())));
    if (!code)
        return "data";
    switch (*code) {
        case tunnel_peer::sign::kRegister:
            return "Register";
        case tunnel_peer::sign::kKeepalive:
            return "Keepalive";
        case tunnel_peer::sign::kDisconnect:
            return "Disconnect";
        default:
            return "sign?";
    }
}

class FakeSocket final : public helper::SessionSocket {
 public:
    FakeSocket(Timeline& timeline, int number, Receiver receiver)
        : timeline_(timeline), number_(number), receiver_(std::move(receiver)) {}
    void send(std::span<const uint8_t> datagram, helper::UdpSendTag tag) override {
        if (closed_)
            return;
        const std::vector<uint8_t> bytes(datagram.begin(), datagram.end());
        timeline_.add("send#" + std::to_string(number_) + " " +
                      std::to_string(static_cast<int>(tag)) + " " + signName(bytes));
    }
    void close() override { closed_ = true; }
    void deliver(const std::vector<uint8_t>& datagram) {
        if (!closed_)
            receiver_(datagram);
    }
    bool closed() const { return closed_; }

 private:
    Timeline& timeline_;
    int number_;
    Receiver receiver_;
    bool closed_ = false;
};

class FakeSocketFactory final : public helper::SessionSocketFactory {
 public:
    explicit FakeSocketFactory(Timeline& timeline) : timeline_(timeline) {}
    std::shared_ptr<helper::SessionSocket> make(const std::string& host, uint16_t port,
                                                helper::SessionSocket::Receiver receiver) override {
        hosts.push_back(host + ":" + std::to_string(port));
        sockets.push_back(std::make_shared<FakeSocket>(
            timeline_, static_cast<int>(sockets.size()) + 1, std::move(receiver)));
        return sockets.back();
    }
    // A datagram from the server on the newest socket.
    void deliver(const std::vector<uint8_t>& datagram) {
        if (!sockets.empty())
            sockets.back()->deliver(datagram);
    }

    std::vector<std::string> hosts;
    std::vector<std::shared_ptr<FakeSocket>> sockets;

 private:
    Timeline& timeline_;
};

// The network set-up: an interface of two eventfds (nothing is ever read from it), and the
// physical gateway the watch reads.
class FakeSessionNetwork final : public helper::SessionNetwork {
 public:
    // Run when no unit opens, before -3 is returned: the real set-up reports the code there.
    std::function<void()> onOpenFailed;
    bool unitsTaken = false;
    bool interfaceExists = true;
    int unitOpened = 9;
    std::atomic<int> reconciles{0};
    std::string physical = "192.168.1.1";
    // The interface that opening makes; by default two eventfds that never become readable.
    std::function<std::shared_ptr<helper::net::UtunDevice>(int unit)> makeDevice = [](int unit) {
        return std::make_shared<helper::net::UtunDevice>(eventfd(0, EFD_CLOEXEC),
                                                         eventfd(0, EFD_CLOEXEC), unit);
    };

    helper::net::OpenedUtun open_utun_anyway(const xpc::ConnectConfig&) override {
        ++opens;
        {
            std::lock_guard lock(mutex_);
            if (device_)
                return {device_, 0, {}};
            if (!unitsTaken) {
                device_ = makeDevice(unitOpened);
                num_ = unitOpened;
                return {device_, 0, physical};
            }
        }
        if (onOpenFailed)
            onOpenFailed();
        return {nullptr, -3, {}};
    }
    void reconcileGateway() override { ++reconciles; }
    void close_utun_anyway() override {
        std::lock_guard lock(mutex_);
        if (device_)
            device_->requestClose();
        device_.reset();
        num_ = 0;
        ++closes;
    }
    int utun_num() const override {
        std::lock_guard lock(mutex_);
        return num_;
    }
    void setUtunNum(int num) {
        std::lock_guard lock(mutex_);
        num_ = num;
    }
    std::shared_ptr<helper::net::UtunDevice> device() const override {
        std::lock_guard lock(mutex_);
        return device_;
    }
    bool findUtun(const std::string&) const override { return interfaceExists; }
    std::string physicalGateway() const override {
        std::lock_guard lock(mutex_);
        return physical;
    }
    void setPhysical(const std::string& gateway) {
        std::lock_guard lock(mutex_);
        physical = gateway;
    }
    int closes = 0;
    int opens = 0;  // set-ups asked for

 private:
    mutable std::mutex mutex_;
    std::shared_ptr<helper::net::UtunDevice> device_;
    int num_ = 0;
};

}  // namespace quorvane::test
