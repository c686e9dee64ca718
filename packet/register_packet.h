// The Register packet: a random 32-bit number (least significant byte first), four zero bytes,
// type 0, tag 111, header length 13, the body 00 00 0A 02, then the session text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tunnel {

// Bytes of a Register packet before its session text.
constexpr std::size_t kRegisterFixedBytes = 17;

// Writes the packet into out; returns its length, or 0 when out has no room for it.
std::size_t write_register_packet(std::span<std::uint8_t> out, std::uint32_t random,
                                  std::string_view session_text);

}  // namespace tunnel
