// The control channel's commands, one a line:
//   reconnect          send Reconnect to the client
//   mute / unmute      drop every datagram and send nothing / answer again
//   stale [SIGN]       send SIGN (default reconnect) carrying a session identifier one below ours
//   spoof [SIGN]       send SIGN (default reconnect) with our session identifier from another
//                      UDP port of the server's address, as an off-path sender would
//   stats              answer the counters as key=value pairs
// SIGN is a sign name (register-success, keepalive-success, reconnect, disconnect-success, ...)
// or a code byte ("0x40"). Answers are "ok", "error <why>" or the counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunnel_peer {

enum class ControlAction { reconnect, mute, unmute, stale, spoof, stats };

struct ControlCommand {
    ControlAction action = ControlAction::stats;
    std::uint8_t sign_code = 0;  // for reconnect, stale and spoof
};

struct ParsedCommand {
    std::optional<ControlCommand> command;
    std::string error;  // set when command is empty
};

ParsedCommand parse_control_command(std::string_view line);

}  // namespace tunnel_peer
