// The daemon's own diagnostics (refused clients, dropped messages, start-up failures): one line
// each on standard error, which systemd hands to the journal. Never carries message contents.
#pragma once

#include <string_view>

namespace quorvane::helper {

void daemonLog(std::string_view text);

}  // namespace quorvane::helper
