/*
 * Checks two DNS backends through the same steps: plan builds a JournalEntry, apply carries it out
 * and undo takes it back. ResolvConfDns works on a real file in a temporary directory; its entry
 * holds the bytes from before the change and the new ones, so undo can tell whose text the file
 * holds now. ResolvedDns talks to a fake bus that records the calls that change a link, and its
 * undo reverts the tunnel's link instead of restoring text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "helper/net/resolv_conf_dns.h"
#include "helper/net/resolved_dns.h"

namespace quorvane::helper::net {
namespace {

class ResolvConfTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("qv-dns-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        conf = (dir / "resolv.conf").string();
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a test reads it.
        std::ofstream(conf) << original;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::string conf;
    // The server stands here twice and deviceDns reports it twice: duplicates are not folded.
    const std::string original =
        "search example.lan\nnameserver 192.168.1.53\nnameserver 192.168.1.53\noptions edns0\n";
};

TEST_F(ResolvConfTest, RewritesInPlaceAndRestoresTheSameBytes) {
    struct stat before {};
    ASSERT_EQ(::stat(conf.c_str(), &before), 0);
    ResolvConfDns dns(conf);
    EXPECT_EQ(dns.deviceDns("eth0"), (std::vector<std::string>{"192.168.1.53", "192.168.1.53"}));
    // Without an interface name the list is empty, even though the file names servers.
    EXPECT_TRUE(dns.deviceDns("").empty());

    std::string error;
    const auto change = dns.plan("utun9", {"10.8.0.53", "9.9.9.9"}, nullptr, &error);
    ASSERT_TRUE(change) << error;
    EXPECT_EQ(change->saved, original);
    EXPECT_EQ(*readWholeFile(conf), original);  // planning changes nothing
    ASSERT_EQ(dns.apply(*change), "");
    const auto rewritten = *readWholeFile(conf);
    EXPECT_EQ(rewritten, change->written);
    // Searching for both lines as one string also proves their order and that nothing stands
    // between them.
    EXPECT_NE(rewritten.find("nameserver 10.8.0.53\nnameserver 9.9.9.9\n"), std::string::npos);
    EXPECT_EQ(rewritten.find("192.168.1.53"), std::string::npos);
    EXPECT_NE(rewritten.find("search example.lan\n"), std::string::npos);
    // The physical servers are still those of the saved bytes.
    EXPECT_EQ(dns.deviceDns("eth0").size(), 2u);

    EXPECT_TRUE(dns.undo(*change).done);
    EXPECT_EQ(*readWholeFile(conf), original);
    EXPECT_TRUE(dns.undo(*change).done);  // again: nothing left to undo
    EXPECT_EQ(*readWholeFile(conf), original);
    struct stat after {};
    ASSERT_EQ(::stat(conf.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // written in place, never replaced by a rename
}

// What the file holds when the undo comes: written back only over the helper's own bytes (what
// the change wrote, a torn start of it, or any tunnel's text of the helper's), and never with
// bytes that are themselves a tunnel's text.
TEST_F(ResolvConfTest, UndoWritesBackOnlyOverOwnBytes) {
    ResolvConfDns dns(conf);
    std::string error;
    const auto change = dns.plan("utun9", {"10.8.0.53"}, nullptr, &error);
    ASSERT_TRUE(change);
    const std::string otherWriter = "nameserver 172.20.0.1\n";
    // Names utun12, not the utun9 of the change: the heading marks the text as the helper's
    // whatever the number.
    const std::string otherTunnel =
        "# DNS of the utun12 tunnel; restored when the tunnel closes\nnameserver 10.9.0.53\n";
    // Shares "# DNS of the " with the real heading and then differs, so a test on that short
    // prefix alone would overwrite another writer's file.
    const std::string lookAlike = "# DNS of the office\nnameserver 172.20.0.1\n";
    // A copy whose saved bytes are themselves a tunnel's text. Writing them back would bring in
    // that tunnel's server, so undo leaves the file as it is.
    auto overTunnel = *change;
    overTunnel.saved = otherTunnel;
    const struct {
        const char* what;
        // A reference, so *change and overTunnel have to outlive the table.
        const JournalEntry& change;
        // In the torn case the file holds just "# DNS of t", the first 10 bytes written. It counts
        // as the helper's because the whole file is a start of the written text; the look-alike
        // begins with the same 10 bytes but goes on differently.
        std::string current;
        std::string expected;
    } cases[] = {
        {"helper's bytes", *change, change->written, original},
        {"torn write of the helper's bytes", *change, change->written.substr(0, 10), original},
        {"another tunnel's text of the helper's", *change, otherTunnel, original},
        {"never applied", *change, original, original},
        {"another writer's bytes", *change, otherWriter, otherWriter},
        {"a heading that only begins like the helper's", *change, lookAlike, lookAlike},
        {"a change made over a tunnel's text", overTunnel, change->written, change->written},
    };
    for (const auto& c : cases) {
        std::ofstream(conf, std::ios::trunc) << c.current;
        // The free function gets nothing but the entry, so an undo does not need the backend
        // object that planned the change.
        const auto result = undoResolvConf(c.change);
        // done is also true where the file is left alone: it means that nothing remains to be
        // undone, not that bytes were written.
        EXPECT_TRUE(result.done) << c.what;
        EXPECT_EQ(*readWholeFile(conf), c.expected) << c.what;
    }
    std::ofstream(conf, std::ios::trunc) << otherWriter;
    EXPECT_NE(undoResolvConf(*change).note, "");  // the other writer's file is named in the log
}

// A session's change while an earlier one is pending: it starts from the bytes that one saved
// while the file holds the helper's bytes, and from the file's own otherwise; its text never
// carries another tunnel's heading.
TEST_F(ResolvConfTest, PlanStartsFromTheMachinesBytes) {
    ResolvConfDns dns(conf);
    std::string error;
    // Planned but not applied; the loop below puts its text into the file directly.
    const auto earlier = dns.plan("utun9", {"10.8.0.53"}, nullptr, &error);
    ASSERT_TRUE(earlier);
    const std::string otherWriter = "search other.lan\nnameserver 172.20.0.1\n";
    const struct {
        const char* what;
        std::string current;
        std::string saved;
        // False only in the last case: with no earlier entry to lend its saved bytes, the file's
        // own text is saved, though it is a tunnel's.
        bool pending = true;  // the earlier change is still in the journal
    } cases[] = {
        {"the earlier change's text", earlier->written, original},
        {"a torn start of it", earlier->written.substr(0, 30), original},
        {"another writer's bytes", otherWriter, otherWriter},
        {"another tunnel's text, no change pending", earlier->written, earlier->written, false},
    };
    for (const auto& c : cases) {
        std::ofstream(conf, std::ios::trunc) << c.current;
        const auto change =
            dns.plan("utun10", {"10.9.0.53"}, c.pending ? &*earlier : nullptr, &error);
        ASSERT_TRUE(change) << c.what;
        EXPECT_EQ(change->saved, c.saved) << c.what;
        // Holds even where the saved bytes are utun9's text: its heading is left out of the new
        // text.
        EXPECT_EQ(change->written.find("utun9"), std::string::npos) << c.what;
        EXPECT_EQ(change->written.rfind("# DNS of the utun10 tunnel", 0), 0u) << c.what;
    }
}

// Link 7 is the tunnel and link 2 the physical device. An empty string from a call means success,
// any other text is the error.
class FakeResolvedBus : public ResolvedBus {
 public:
    // Belongs to the test: the bus itself is handed over to ResolvedDns, so the record has to live
    // outside it and outlast it.
    std::vector<std::string>* calls;
    explicit FakeResolvedBus(std::vector<std::string>* record) : calls(record) {}
    std::string setLinkDns(int index, const std::vector<uint32_t>& servers) override {
        std::string text = "SetLinkDNS " + std::to_string(index);
        for (auto server : servers) {
            text += " " + std::to_string(server);
        }
        calls->push_back(text);
        return {};
    }
    std::string setLinkDomains(int index, const std::string& domain, bool routing) override {
        calls->push_back("SetLinkDomains " + std::to_string(index) + " " + domain + " " +
                         (routing ? "routing" : "search"));
        return {};
    }
    std::string setLinkDefaultRoute(int index, bool enable) override {
        calls->push_back("SetLinkDefaultRoute " + std::to_string(index) + " " +
                         (enable ? "yes" : "no"));
        return {};
    }
    std::string revertLink(int index) override {
        calls->push_back("RevertLink " + std::to_string(index));
        return index == 7 ? "" : "Link gone";
    }
    std::vector<uint32_t> linkDns(int index) override {
        return index == 2 ? std::vector<uint32_t>{0xC0A80135u} : std::vector<uint32_t>{};
    }
};

TEST(ResolvedDns, SetsTheTunnelLinkAndRevertsIt) {
    std::vector<std::string> calls;
    // Maps an interface name to its link index; 0 means that there is no such interface.
    ResolvedDns dns(std::make_unique<FakeResolvedBus>(&calls), [](const std::string& name) {
        return name == "utun9" ? 7 : name == "eth0" ? 2 : 0;
    });
    EXPECT_EQ(dns.deviceDns("eth0"), (std::vector<std::string>{"192.168.1.53"}));
    EXPECT_TRUE(dns.deviceDns("").empty());
    std::string error;
    // The text that is no address is dropped and the other server is kept. A list with nothing
    // usable gives no change, as the last check shows.
    const auto change = dns.plan("utun9", {"10.8.0.53", "not-an-address"}, nullptr, &error);
    ASSERT_TRUE(change) << error;
    ASSERT_EQ(dns.apply(*change), "");
    EXPECT_EQ(calls,
              (std::vector<std::string>{"SetLinkDNS 7 168296501", "SetLinkDomains 7 . routing",
                                        "SetLinkDefaultRoute 7 yes"}));
    EXPECT_TRUE(dns.undo(*change).done);
    EXPECT_EQ(calls.back(), "RevertLink 7");
    // The lookup gives 0 for utun10, so undo has nothing to do, while apply has no link to work on
    // and reports it.
    auto gone = *change;
    gone.name = "utun10";
    EXPECT_TRUE(dns.undo(gone).done);  // the link is gone: nothing to undo
    EXPECT_EQ(dns.apply(gone), "utun10: no such interface");
    EXPECT_FALSE(dns.plan("utun9", {"x"}, nullptr, &error));
}

}  // namespace
}  // namespace quorvane::helper::net
