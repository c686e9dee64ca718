// Where a field draws and edits its text: a quarter of the spare height in from the top and from
// the bottom, so that the text sits in the middle of a tall field. A field lower than its text
// gets a negative inset, which enlarges the frame.
#pragma once

#include <QRectF>

namespace quorvane::ui {

QRectF adjustedFrameToVerticallyCenterText(const QRectF& frame, qreal textHeight);

}  // namespace quorvane::ui
