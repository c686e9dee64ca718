/*
 * Checks for, installs and enables the privileged helper by running other programs and waiting for
 * them. Steps that change the system go through asAdministrator, while queries run with the user's
 * own rights. Calls block their thread, for up to ten minutes while a prompt is open, and nothing
 * is cached between them.
 */
#include "linux_helper_installer.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <quorvane/build_config.h>

#include "common/process_runner.h"

namespace quorvane::app {

namespace {
// Must match the socket unit's name as the installer program writes it: the label followed by
// .socket.
const char* const kSocketUnit = QUORVANE_HELPER_LABEL ".socket";
const char* const kInstallerName = "quorvane-helper-installer";
// The installation waits for the administrator at the prompt; the queries answer at once.
constexpr std::chrono::minutes kInstallLimit{10};
constexpr std::chrono::seconds kQueryLimit{30};

ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                  bool captureOutput) {
    ProcessOptions options;
    options.limit = limit;
    options.captureOutput = captureOutput;
    // Needed because pkexec, and systemctl as a last resort, are named without a directory.
    options.searchPath = true;
    return runProcess(argv, options);
}

// The command with administrator rights: as it is when already root, else through pkexec.
std::vector<std::string> asAdministrator(std::vector<std::string> argv) {
    // For an ordinary user {"/opt/x/installer"} becomes {"pkexec", "/opt/x/installer"}; for root
    // it stays unchanged.
    if (geteuid() != 0)
        argv.insert(argv.begin(), "pkexec");
    return argv;
}

std::string systemctl() {
    for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return "systemctl";
}
}  // namespace

LinuxHelperInstaller::LinuxHelperInstaller(QString installedHelper, QString installerProgram)
    : installedHelper_(std::move(installedHelper)),
      installerProgram_(std::move(installerProgram)) {}

// The installer program is expected beside the running application, while the installed helper has
// a fixed path from the build.
LinuxHelperInstaller LinuxHelperInstaller::standard() {
    return LinuxHelperInstaller(
        QStringLiteral(QUORVANE_HELPER_INSTALL_DIR "/" QUORVANE_HELPER_LABEL),
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kInstallerName));
}

// Tells only that a file is there, not that the helper runs or which version it is.
bool LinuxHelperInstaller::helperInstalled() const {
    return QFileInfo(installedHelper_).isFile();
}

bool LinuxHelperInstaller::installHelper() {
    // pkexec answers 126 when the prompt was dismissed and 127 when not authorized.
    const auto result =
        run(asAdministrator({installerProgram_.toStdString()}), kInstallLimit, false);
    // The installer exits with 0 only on success, so a dismissed prompt, a refusal and a failed
    // step all give false.
    return result.started && result.exitCode == 0;
}

bool LinuxHelperInstaller::helperJobDisabled() {
    const auto result = run({systemctl(), "is-enabled", kSocketUnit}, kQueryLimit, true);
    if (!result.started)
        return false;
    // The printed word decides, not the exit code, which systemctl also makes non-zero for a
    // disabled unit. Other states, such as masked, give false.
    const QString state = QString::fromStdString(result.output).trimmed();
    return state == QLatin1String("disabled");
}

// The outcome is not reported; helperJobDisabled can be asked afterwards.
void LinuxHelperInstaller::enableHelperJob() {
    run(asAdministrator({systemctl(), "enable", "--now", kSocketUnit}), kInstallLimit, false);
}

}  // namespace quorvane::app
