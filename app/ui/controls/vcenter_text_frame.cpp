/*
 * Shrinks the frame evenly: height 40 with text 20 moves each edge 5.
 */
#include "vcenter_text_frame.h"

namespace quorvane::ui {

QRectF adjustedFrameToVerticallyCenterText(const QRectF& frame, qreal textHeight) {
    const qreal dy = (frame.height() - textHeight) * 0.5 * 0.5;
    return frame.adjusted(0, dy, 0, -dy);
}

}  // namespace quorvane::ui
