// Colours from packed integers: 0xRRGGBB with an alpha, or 0xAARRGGBB; each channel is its byte
// divided by 255.
#pragma once

#include <QColor>
#include <cstdint>

namespace quorvane::ui::ColorHex {

// 0xRRGGBB, fully opaque. Bits above the low 24 are ignored.
QColor colorWithRGB(uint32_t rgb);
// 0xRRGGBB with alpha from 0 to 1 (clamped).
QColor colorWithRGB(uint32_t rgb, double alpha);
// 0xAARRGGBB.
QColor colorWithRGBA(uint32_t argb);

}  // namespace quorvane::ui::ColorHex
