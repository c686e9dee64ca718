/*
 * Parses one control line by trimming it, splitting it at the first blank and looking the first
 * word up in a table of verbs. The table also says which verbs accept a sign; the others refuse
 * any argument. An empty line matches no verb and so ends as an unknown command.
 */
#include "control_command.h"

#include <array>

#include "wire.h"

namespace tunnel_peer {
namespace {

struct Verb {
    std::string_view name;
    ControlAction action;
    bool takes_sign;
};

constexpr std::array<Verb, 6> kVerbs{{
    {"reconnect", ControlAction::reconnect, false},
    {"mute", ControlAction::mute, false},
    {"unmute", ControlAction::unmute, false},
    {"stale", ControlAction::stale, true},
    {"spoof", ControlAction::spoof, true},
    {"stats", ControlAction::stats, false},
}};

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

ParsedCommand parse_control_command(std::string_view line) {
    line = trim(line);
    const auto space = line.find_first_of(" \t");
    const std::string_view verb = line.substr(0, space);
    // The tail is trimmed again, so "stale  0x40 " gives the verb "stale" and the argument "0x40".
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view{} : trim(line.substr(space));
    for (const auto& v : kVerbs) {
        if (v.name != verb)
            continue;
        // Reconnect stands unless a sign is named below, so a bare "stale" or "spoof" sends it.
        ControlCommand command{v.action, sign::kReconnect};
        if (!argument.empty() && !v.takes_sign) {
            return {std::nullopt, std::string(verb) + " takes no argument"};
        }
        if (!argument.empty()) {
            auto code = sign_code_by_name(argument);
            if (!code)
                return {std::nullopt, "unknown sign " + std::string(argument)};
            command.sign_code = *code;
        }
        return {command, {}};
    }
    return {std::nullopt, "unknown command " + std::string(verb)};
}

}  // namespace tunnel_peer
