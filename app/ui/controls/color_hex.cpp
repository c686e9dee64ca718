/*
 * Unpacks colour bytes by shifting and scales them to 0 to 1; the overloads all end in the one
 * with a separate alpha.
 */
#include "color_hex.h"

#include <algorithm>

namespace quorvane::ui::ColorHex {

namespace {

double channel(uint32_t packed, int shift) {
    return static_cast<double>((packed >> shift) & 0xFFu) / 255.0;
}

}  // namespace

QColor colorWithRGB(uint32_t rgb) {
    return colorWithRGB(rgb, 1.0);
}

QColor colorWithRGB(uint32_t rgb, double alpha) {
    return QColor::fromRgbF(
        static_cast<float>(channel(rgb, 16)), static_cast<float>(channel(rgb, 8)),
        static_cast<float>(channel(rgb, 0)), static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
}

// 0x80FF0000 gives red with alpha 128 / 255, about 0.5.
QColor colorWithRGBA(uint32_t argb) {
    return colorWithRGB(argb & 0xFFFFFFu, channel(argb, 24));
}

}  // namespace quorvane::ui::ColorHex
