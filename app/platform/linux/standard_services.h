// The process-wide services on their Linux implementations: the account service's HTTP client,
// the device's description and the network watch, and the stored sign-in's user defaults and
// desktop keyring. The program calls it once at start-up, on the main thread, before anything
// talks to the account service or reads the stored sign-in.
#pragma once

namespace quorvane::app {

void configureStandardServices();

}  // namespace quorvane::app
