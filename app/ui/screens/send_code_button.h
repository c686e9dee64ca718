// The send-code button of the open-account and reset-password screens: a count-down button with a
// light blue face that greys while it counts ("05s to resend") and shows "send_code" again at the
// end.
#pragma once

#include "hn_count_down_button.h"

namespace quorvane::ui {

HNCountDownButton* makeSendCodeButton(Scheduler& scheduler, QWidget* parent);

}  // namespace quorvane::ui
