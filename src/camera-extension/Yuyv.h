#pragma once

#include <QtGlobal>

// BGRA frames to packed YUYV (4:2:2), BT.601 limited range, as the loopback
// device takes them. Each pair of pixels shares the chroma of their average.
namespace Yuyv {

// `width` must be even; `out` holds width × height × 2 bytes, rows packed.
void convert(const uchar *bgra, int width, int height, qsizetype stride, uchar *out);

} // namespace Yuyv
