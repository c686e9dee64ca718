/*
 * Builds the settings by taking each value from the environment, or from the build where the
 * variable is unset or empty.
 */
#include "helper/core/helper_settings.h"

#include <cstdlib>

#include <quorvane/build_config.h>

namespace quorvane::helper {

namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

HelperSettings helperSettingsFromEnvironment() {
    // The values follow the field order of HelperSettings; all are strings, so a swapped pair
    // would still compile.
    return HelperSettings{
        fromEnvironment("QUORVANE_HELPER_SOCKET", QUORVANE_HELPER_SOCKET_PATH),
        fromEnvironment("QUORVANE_HELPER_AUTHORIZED_CLIENT", QUORVANE_AUTHORIZED_CLIENT),
        fromEnvironment("QUORVANE_HELPER_AUTHORIZED_USERS", QUORVANE_HELPER_AUTHORIZED_USERS),
        fromEnvironment("QUORVANE_HELPER_RUNTIME_DIR", QUORVANE_HELPER_RUNTIME_DIR),
    };
}

}  // namespace quorvane::helper
