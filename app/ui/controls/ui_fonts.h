// The window's fonts: the system font at a size in pixels (at scale 1).
#pragma once

#include <QFont>

namespace quorvane::ui {

QFont systemFont(int pixelSize);
QFont boldSystemFont(int pixelSize);

}  // namespace quorvane::ui
