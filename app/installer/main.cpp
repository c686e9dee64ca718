// Installs the privileged helper: run as root (through pkexec, or directly by root). It copies the
// helper that sits beside this program to its fixed place, writes the helper's two systemd units
// and activates the socket; where systemd does not manage the machine it starts the helper itself.
// It takes no arguments and no paths from its caller.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <quorvane/build_config.h>
#include <quorvane/systemd_units.h>

#include "common/process_runner.h"
#include "helper_installation.h"

namespace {

using namespace quorvane::installer;

const std::string kLabel = QUORVANE_HELPER_LABEL;
const std::string kUnitDirectory = "/etc/systemd/system";

int fail(const std::string& why) {
    std::fprintf(stderr, "quorvane-helper-installer: %s\n", why.c_str());
    return 1;
}

// Runs a tool from an argument vector with an empty environment and waits for it; its exit code,
// or -1.
int run(const std::vector<std::string>& argv) {
    quorvane::ProcessOptions options;
    options.limit = std::chrono::minutes(2);
    options.captureOutput = false;
    options.environment = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    const auto result = quorvane::runProcess(argv, options);
    return result.exitCode;
}

std::string systemctl() {
    for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return {};
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1)
        return fail("takes no arguments");
    if (geteuid() != 0)
        return fail("must run as root");
    umask(022);

    std::string why;
    const std::string sourceDirectory = ownDirectory();
    if (sourceDirectory.empty())
        return fail("cannot find its own directory");
    const std::string source = sourceDirectory + "/" + kLabel;
    if (!rootOwnedAndProtected(sourceDirectory, true, why) ||
        !rootOwnedAndProtected(source, false, why))
        return fail(why);

    const std::string installDirectory = QUORVANE_HELPER_INSTALL_DIR;
    const std::string target = installDirectory + "/" + kLabel;
    if (!makeDirectories(installDirectory, why) || !rootOwnedPath(installDirectory, why) ||
        !copyFileAtomically(source, target, 0755, why))
        return fail(why);

    // The user who asked and got the administrator's approval may use the helper from now on.
    if (const long uid = requestingUid(); uid > 0) {
        if (!makeDirectories(QUORVANE_HELPER_CONFIG_DIR, why) ||
            !rootOwnedPath(QUORVANE_HELPER_CONFIG_DIR, why) ||
            !addApprovedUser(QUORVANE_HELPER_AUTHORIZED_USERS, static_cast<unsigned>(uid), why))
            return fail(why);
    }

    if (!systemdIsRunning()) {
        // A running helper keeps serving (and the new file takes over at its next start); a
        // second one would only find its lock taken.
        if (helperIsRunning(std::string(QUORVANE_HELPER_RUNTIME_DIR) + "/" +
                            QUORVANE_HELPER_LOCK_NAME))
            return 0;
        return startDetached(target, why) ? 0 : fail(why);
    }

    const std::string tool = systemctl();
    if (tool.empty())
        return fail("systemctl not found");
    if (!makeDirectories(kUnitDirectory, why) ||
        !writeFileAtomically(kSocketUnitText, kUnitDirectory + "/" + kLabel + ".socket", 0644,
                             why) ||
        !writeFileAtomically(kServiceUnitText, kUnitDirectory + "/" + kLabel + ".service", 0644,
                             why))
        return fail(why);
    run({tool, "daemon-reload"});
    // A helper of another version that still runs ends here; the socket starts the new one.
    run({tool, "stop", kLabel + ".service"});
    if (run({tool, "enable", "--now", kLabel + ".socket"}) != 0)
        return fail("could not enable " + kLabel + ".socket");
    return 0;
}
