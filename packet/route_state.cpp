// The five process-wide values (user name, two list tags, two route sets), their setters and
// the outgoing filter. A route set is built outside any lock and swapped in under its write
// lock, so the filter never waits for a rebuild and a failed build leaves the old set whole.
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <utility>

#include "route_filter.h"
#include "route_list.h"
#include "route_set.h"
#include "tunnel.h"

namespace {

template <typename T>
class Guarded {
 public:
    T read() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    void write(T value) {
        std::unique_lock lock(mutex_);
        std::swap(value_, value);
        lock.unlock();  // the old value dies here, outside the lock
    }
    template <typename F>
    auto with(F&& f) const {
        std::shared_lock lock(mutex_);
        return f(value_);
    }

 private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

using SharedSet = std::shared_ptr<const tunnel::RouteSet>;

struct Values {
    Guarded<std::string> user_name;
    Guarded<std::string> routes_tag;
    Guarded<std::string> disable_routes_tag;
    Guarded<SharedSet> routes;
    Guarded<SharedSet> disable_routes;
};

// Created on first use and kept for the life of the process, so that no thread can find it
// destroyed during exit.
Values& values() {
    static Values* instance = new Values;
    return *instance;
}

bool set_contains(const Guarded<SharedSet>& set, std::uint32_t address) {
    return set.with([address](const SharedSet& s) { return s && s->contains(address); });
}

int32_t set_list(const char* list, const Guarded<std::string>& tag, Guarded<SharedSet>& set) {
    if (!list)
        return -1;
    try {
        const std::string_view trimmed = tunnel::trim_list(list);
        const std::string computed = tunnel::route_list_tag(values().user_name.read(), trimmed);
        if (!tunnel::tags_equal(computed, tag.read()))
            return -1;
        set.write(std::make_shared<const tunnel::RouteSet>(tunnel::parse_route_list(trimmed)));
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;  // the earlier set stays
    }
}

}  // namespace

namespace tunnel {

int route_filter(std::uint32_t destination) {
    Values& v = values();
    if (set_contains(v.disable_routes, destination))
        return -2;
    if (!set_contains(v.routes, destination))
        return -3;
    return 0;
}

}  // namespace tunnel

extern "C" int32_t tunnel_set_username(const char* username) {
    if (!username)
        return -1;
    try {
        values().user_name.write(username);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

extern "C" int32_t tunnel_set_route_keys(const char* routes_tag, const char* disable_routes_tag) {
    if (!routes_tag || !disable_routes_tag)
        return -1;
    try {
        values().routes_tag.write(routes_tag);
        values().disable_routes_tag.write(disable_routes_tag);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

extern "C" int32_t tunnel_set_routes(const char* list) {
    return set_list(list, values().routes_tag, values().routes);
}

extern "C" int32_t tunnel_set_disable_routes(const char* list) {
    return set_list(list, values().disable_routes_tag, values().disable_routes);
}
