// The one frame of a message to the helper, made only when the helper will take it: the body
// within the size limit and nested no deeper than the helper accepts. Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::app {

// The frame for message; nothing when message is not an object, its text exceeds the frame limit
// or it nests deeper than the helper reads.
std::optional<std::string> frameForHelper(const nlohmann::json& message);

}  // namespace quorvane::app
