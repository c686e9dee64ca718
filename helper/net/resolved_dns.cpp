/*
 * Points a tunnel's link at its DNS servers through calls on the resolved bus. plan makes no bus
 * call: it packs the usable servers into one space-separated string in a journal entry. apply and
 * undo work from that entry, which names the interface, so each looks its index up afresh.
 */
#include "helper/net/resolved_dns.h"

#include <net/if.h>

#include <sstream>

#include "helper/net/route.h"
#include "helper/net/validation.h"

namespace quorvane::helper::net {

ResolvedDns::ResolvedDns(std::unique_ptr<ResolvedBus> bus, IndexLookup indexOf)
    : bus_(std::move(bus)), indexOf_(std::move(indexOf)) {
    if (!indexOf_) {
        // if_nametoindex gives 0 for an unknown name, which the methods here read as no such
        // interface.
        indexOf_ = [](const std::string& name) {
            return static_cast<int>(if_nametoindex(name.c_str()));
        };
    }
}

std::vector<std::string> ResolvedDns::deviceDns(const std::string& interface) {
    std::vector<std::string> servers;
    const int index = interface.empty() ? 0 : indexOf_(interface);
    if (index <= 0) {
        return servers;
    }
    for (const uint32_t server : bus_->linkDns(index)) {
        servers.push_back(formatIpv4(server));
    }
    return servers;
}

std::optional<JournalEntry> ResolvedDns::plan(const std::string& interface,
                                              const std::vector<std::string>& servers,
                                              const JournalEntry*, std::string* error) {
    JournalEntry change;
    change.kind = ChangeKind::ResolvedLink;
    change.name = interface;
    for (const auto& server : servers) {
        // A server that does not parse is dropped without an error; the plan fails only when none
        // is left.
        if (parseAddress(server)) {
            change.written += (change.written.empty() ? "" : " ") + server;
        }
    }
    if (change.written.empty()) {
        *error = "no DNS server";
        return std::nullopt;
    }
    return change;
}

std::string ResolvedDns::apply(const JournalEntry& change) {
    std::vector<uint32_t> addresses;
    std::istringstream servers(change.written);
    for (std::string server; servers >> server;) {
        if (const auto address = parseAddress(server)) {
            addresses.push_back(*address);
        }
    }
    const int index = indexOf_(change.name);
    if (index <= 0) {
        return change.name + ": no such interface";
    }
    // The first failing call ends the sequence; what the calls before it set stays on the link
    // until undo reverts it.
    if (auto error = bus_->setLinkDns(index, addresses); !error.empty()) {
        return "SetLinkDNS: " + error;
    }
    if (auto error = bus_->setLinkDomains(index, ".", true); !error.empty()) {
        return "SetLinkDomains: " + error;
    }
    if (auto error = bus_->setLinkDefaultRoute(index, true); !error.empty()) {
        return "SetLinkDefaultRoute: " + error;
    }
    return {};
}

UndoResult ResolvedDns::undo(const JournalEntry& change) {
    // The journal entry's kind decides how it is undone, so a change made through the resolver
    // file is undone here too.
    if (change.kind == ChangeKind::ResolvConf) {
        return undoResolvConf(change);
    }
    const int index = change.name.empty() ? 0 : indexOf_(change.name);
    if (index <= 0) {
        return {};  // the link is gone, and resolved forgot it with it
    }
    const auto error = bus_->revertLink(index);
    return error.empty() ? UndoResult{} : UndoResult{false, "RevertLink: " + error};
}

}  // namespace quorvane::helper::net
