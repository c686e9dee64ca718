// Makes the connection controller on the Linux implementations of its seams.
#pragma once

#include <memory>

#include "common/scheduler.h"
#include "connnect_help.h"
#include "user_defaults.h"

namespace quorvane::app {

// The controller with the real services: the helper's socket, the installer program, rtnetlink,
// the login manager's sleep signal, the account service and the given user defaults. Started.
std::unique_ptr<ConnnectHelp> makeConnnectHelp(ConnnectHelpDelegate* delegate,
                                               std::shared_ptr<Scheduler> scheduler,
                                               std::shared_ptr<UserDefaults> defaults);

}  // namespace quorvane::app
