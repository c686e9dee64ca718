// The helper's settings: the build's values, which tests may override through the environment
// (QUORVANE_HELPER_SOCKET, QUORVANE_HELPER_AUTHORIZED_CLIENT, QUORVANE_HELPER_AUTHORIZED_USERS,
// QUORVANE_HELPER_RUNTIME_DIR).
#pragma once

#include <string>

namespace quorvane::helper {

struct HelperSettings {
    std::string socketPath;        // bound when not socket-activated
    std::string authorizedClient;  // executable path of the one client served
    std::string authorizedUsers;   // the list of approved uids
    std::string runtimeDir;        // the helper's records and backups
};

HelperSettings helperSettingsFromEnvironment();

}  // namespace quorvane::helper
