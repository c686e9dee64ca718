// Fakes around HelperTool: a recording client channel, network set-up and sessions.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/core/client_channel.h"
#include "helper/net/network_setup.h"
#include "helper/session/tunnel_session.h"

namespace quorvane::test {

// Records every event of the fakes in one ordered list.
class EventLog {
 public:
    // The lock lets fakes on different threads share one log.
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so a test can inspect it while other threads still add
    // events.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

 private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class FakeChannel final : public helper::ClientChannel {
 public:
    // Messages sent after close() are dropped, so sent() holds just those accepted while the
    // channel was open.
    void send(const nlohmann::json& message) override {
        std::lock_guard lock(mutex_);
        if (open_)
            sent_.push_back(message);
    }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }
    // Nothing is ever pending, because send() records before it returns; the timeout is therefore
    // ignored.
    bool waitSent(std::chrono::milliseconds) override { return true; }
    std::vector<nlohmann::json> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The codes of the connectStaute: messages received, in order.
    std::vector<int64_t> codes() const {
        // Works on the copy from sent(), so the mutex is not held while the messages are decoded.
        std::vector<int64_t> result;
        for (const auto& m : sent()) {
            // The default "" lets messages without a call, such as replies, pass by. A match must
            // carry args with a number first: {"call": "connectStaute:", "args": [3]} adds 3.
            if (m.value("call", "") == "connectStaute:")
                result.push_back(m["args"][0]);
        }
        return result;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& m : sent()) {
            if (m.value("call", "") == "connectDic:")
                result.push_back(m["args"][0]["msg"]);
        }
        return result;
    }

 private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> sent_;
    // Atomic because isOpen() and close() access it without taking the mutex.
    std::atomic<bool> open_{true};
};

class FakeNetworkSetup final : public helper::NetworkSetup {
 public:
    // Keeps a reference, so the log must outlive this object. Passing the same log to a
    // FakeSession shows the order of calls across both.
    explicit FakeNetworkSetup(EventLog& log) : log_(log) {}
    void cleanUpLeftovers() override { log_.add("cleanUpLeftovers"); }
    void dealDisconnect() override { log_.add("dealDisconnect"); }

 private:
    EventLog& log_;
};

// A session whose every call does nothing.
class NullTunnelSession : public helper::TunnelSession {
 public:
    void connect(const nlohmann::json&) override {}
    void disconnect() override {}
    void wakeup_notify() override {}
    void network_notify() override {}
    void watchdogTick() override {}
    // Returns the same lock on every call, valid as long as the session lives; FakeSession
    // inherits this.
    helper::SessionLock& sessionLock() override { return lock_; }

 private:
    helper::SessionLock lock_;
};

class FakeSession final : public NullTunnelSession {
 public:
    explicit FakeSession(EventLog& log) : log_(log) {}
    // The argument becomes part of the event as compact JSON with sorted keys: {"b": 2, "a": 1} is
    // logged as connect {"a":1,"b":2}.
    void connect(const nlohmann::json& dic) override { log_.add("connect " + dic.dump()); }
    void disconnect() override { log_.add("disconnect"); }
    void wakeup_notify() override { log_.add("wakeup_notify"); }
    void network_notify() override { log_.add("network_notify"); }
    void watchdogTick() override { log_.add("watchdogTick"); }

 private:
    EventLog& log_;
};

}  // namespace quorvane::test
