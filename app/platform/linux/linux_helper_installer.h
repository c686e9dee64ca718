// Installs the helper through the installer program, with administrator rights from pkexec (or
// directly when already root), and enables its socket unit with systemctl.
#pragma once

#include <QString>

#include "helper_installer.h"

namespace quorvane::app {

class LinuxHelperInstaller final : public HelperInstaller {
 public:
    // installedHelper: where the installed helper lives; installerProgram: the installer program
    // (its polkit action names this path).
    LinuxHelperInstaller(QString installedHelper, QString installerProgram);
    // The build's install place, and the installer beside the application's executable.
    static LinuxHelperInstaller standard();

    bool helperInstalled() const override;
    bool installHelper() override;
    bool helperJobDisabled() override;
    void enableHelperJob() override;

 private:
    QString installedHelper_;
    QString installerProgram_;
};

}  // namespace quorvane::app
