// Installation of the privileged helper and its activation in the service manager. The calls block
// while an administrator prompt is open or a tool runs; they are made on a worker thread.
#pragma once

namespace quorvane::app {

class HelperInstaller {
 public:
    virtual ~HelperInstaller() = default;

    // True when the helper's program is in its installed place.
    virtual bool helperInstalled() const = 0;
    // Installs (or replaces) the helper with administrator rights; false when the prompt was
    // refused or cancelled or the installation failed.
    virtual bool installHelper() = 0;
    // True when the service manager lists the helper's socket as disabled.
    virtual bool helperJobDisabled() = 0;
    // Enables the helper's socket with administrator rights; the outcome is not reported.
    virtual void enableHelperJob() = 0;
};

}  // namespace quorvane::app
