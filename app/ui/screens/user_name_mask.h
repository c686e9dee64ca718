// The user name as the main screen shows it: its fourth to seventh characters replaced by "****".
#pragma once

#include <QString>

namespace quorvane::ui {

// Counts characters (code points), so a name with characters outside the basic plane is never cut
// inside one. A name of more than three characters has the characters from the fourth up to the
// seventh (or its end) replaced by "****"; a shorter name is shown as it is.
QString maskedUserName(const QString& name);

}  // namespace quorvane::ui
