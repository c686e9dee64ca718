/*
 * Checks for, installs and enables the helper by running outside programs through runProcess,
 * which blocks, so installHelper also waits while pkexec shows its prompt. Commands that change
 * the system go through asAdministrator, while the state queries run with the caller's own rights.
 * Nothing is cached: helperInstalled looks at the file system and helperJobDisabled asks systemctl
 * on every call.
 */
#include "linux_helper_installer.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <quorvane/build_config.h>

#include "process_runner.h"

namespace quorvane::app {

namespace {
const char* const kSocketUnit = QUORVANE_HELPER_LABEL ".socket";
const char* const kInstallerName = "quorvane-helper-installer";

// The command with administrator rights: as it is when already root, else through pkexec.
std::vector<std::string> asAdministrator(std::vector<std::string> argv) {
    if (geteuid() != 0)
        argv.insert(argv.begin(), "pkexec");
    return argv;
}

// The bare name at the end leaves the search to runProcess, which looks in PATH.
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

LinuxHelperInstaller LinuxHelperInstaller::standard() {
    return LinuxHelperInstaller(
        QStringLiteral(QUORVANE_HELPER_INSTALL_DIR "/" QUORVANE_HELPER_LABEL),
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kInstallerName));
}

bool LinuxHelperInstaller::helperInstalled() const {
    return QFileInfo(installedHelper_).isFile();
}

bool LinuxHelperInstaller::installHelper() {
    // pkexec answers 126 when the prompt was dismissed and 127 when not authorized.
    const auto result = runProcess(asAdministrator({installerProgram_.toStdString()}), false);
    return result.started && result.exitCode == 0;
}

bool LinuxHelperInstaller::helperJobDisabled() {
    const auto result = runProcess({systemctl(), "is-enabled", kSocketUnit}, true);
    if (!result.started)
        return false;
    // The text decides, not the exit code, because systemctl is-enabled exits non-zero for a
    // disabled unit. Its output ends in a newline, which would spoil the comparison without
    // trimmed().
    const QString state = QString::fromStdString(result.output).trimmed();
    return state == QLatin1String("disabled");
}

void LinuxHelperInstaller::enableHelperJob() {
    // The outcome is dropped here; a caller can ask helperJobDisabled afterwards.
    runProcess(asAdministrator({systemctl(), "enable", "--now", kSocketUnit}), false);
}

}  // namespace quorvane::app
