// The journal's tests share a state directory, a runtime directory and a resolver file of
// their own, and a short hand for the lines an earlier helper left.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes.h"
#include "helper/net/journal_entry.h"
#include "helper/net/journal_scope.h"
#include "helper/net/journaled_changes.h"
#include "helper/net/network_journal.h"
#include "helper/net/resolv_conf_dns.h"
#include "helper/net/route.h"

namespace quorvane::helper::net {

using testing::FakeNetSystem;

inline Route tagged(const char* cidr, const char* gateway, const char* interface) {
    return *routeFromItem(cidr, gateway, interface);
}

class JournalTest : public ::testing::Test {
 protected:
    void SetUp() override {
        base = std::filesystem::temp_directory_path() / ("qv-journal-" + std::to_string(getpid()));
        makeOwnDirectory(base);
        stateDir = (base / "state").string();
        runDir = (base / "run").string();
        makeOwnDirectory(runDir);
        conf = (base / "resolv.conf").string();
        scope = {conf, runDir};
        std::ofstream(conf) << original;
        foreign = tagged("0.0.0.0/0", "192.168.1.1", "eth0");
        foreign.protocol = 4;
        system.table.push_back(foreign);
    }
    void TearDown() override { std::filesystem::remove_all(base); }

    // A directory as the helper keeps its own: only its owner may enter or write it.
    static void makeOwnDirectory(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    }

    // What the next start does with whatever the journal holds: the replay, then the sweep.
    void replay() {
        NetworkJournal journal(stateDir, scope);
        EXPECT_EQ(journal.load(), "");
        ResolvConfDns dns(conf);
        JournaledChanges changes(system, dns, journal);
        for (const auto& undone : changes.undoAll()) {
            EXPECT_TRUE(undone.result.done) << undone.result.note;
        }
        EXPECT_EQ(changes.sweepTagged().error, "");
        EXPECT_TRUE(journal.empty());
    }

    std::filesystem::path base;
    std::string stateDir;
    std::string runDir;
    std::string conf;
    JournalScope scope;
    const std::string original = "search lan\nnameserver 192.168.1.53\n";
    FakeNetSystem system;
    Route foreign;
};

inline JournalEntry named(ChangeKind kind, const std::string& name, const std::string& saved = "",
                          const std::string& written = "") {
    JournalEntry entry;
    entry.kind = kind;
    entry.name = name;
    entry.saved = saved;
    entry.written = written;
    return entry;
}

inline std::string lineOf(JournalEntry entry, uint64_t id) {
    entry.id = id;
    return toJson(entry).dump() + "\n";
}

// What the k-th of a chain of earlier sessions wrote to the resolver file.
inline std::string tunnelDns(int k) {
    return "# DNS of the utun9 tunnel; restored when the tunnel closes\nnameserver 10." +
           std::to_string(k / 256) + "." + std::to_string(k % 256) + ".53\nsearch lan\n";
}

}  // namespace quorvane::helper::net
