/*
 * Checks the control command parser with tables of lines, one for lines it must accept and one for
 * lines it must refuse with a reason.
 */
#include "control_command.h"

#include <gtest/gtest.h>

#include "wire.h"

namespace tunnel_peer {
namespace {

TEST(TunnelPeerControlCommand, ParsesEveryVerb) {
    struct Case {
        std::string_view line;
        ControlAction action;
        std::uint8_t code;
    };
    // Verbs given without a sign expect kReconnect as the code, even those that send nothing, such
    // as mute.
    const Case cases[] = {
        {"reconnect", ControlAction::reconnect, sign::kReconnect},
        {"  mute \r", ControlAction::mute, sign::kReconnect},
        {"unmute", ControlAction::unmute, sign::kReconnect},
        {"stats", ControlAction::stats, sign::kReconnect},
        {"stale", ControlAction::stale, sign::kReconnect},
        {"stale keepalive-success", ControlAction::stale, sign::kKeepaliveSuccess},
        {"spoof", ControlAction::spoof, sign::kReconnect},
        {"spoof 0x40", ControlAction::spoof, 0x40},
    };
    for (const auto& c : cases) {
        // Cuts the line before a carriage return, so the parser gets "  mute " and has to cope
        // with the spaces alone. Where there is none, find() gives npos and the whole line is
        // kept.
        auto parsed = parse_control_command(std::string(c.line.substr(0, c.line.find('\r'))));
        ASSERT_TRUE(parsed.command) << c.line << ": " << parsed.error;
        EXPECT_EQ(parsed.command->action, c.action) << c.line;
        EXPECT_EQ(parsed.command->sign_code, c.code) << c.line;
    }
}

TEST(TunnelPeerControlCommand, RefusesUnknownWordsAndArguments) {
    // 0x1FF is 511, too large for the one-byte sign code.
    for (std::string_view line : {"", "hello", "mute now", "stats all", "stale nothing",
                                  "spoof 0x1FF", "reconnect reconnect"}) {
        auto parsed = parse_control_command(line);
        EXPECT_FALSE(parsed.command) << line;
        EXPECT_FALSE(parsed.error.empty()) << line;
    }
}

}  // namespace
}  // namespace tunnel_peer
