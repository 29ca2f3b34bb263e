#include "camera-extension/Yuyv.h"

namespace Yuyv {

namespace {
// BT.601 weights scaled to the limited ranges (219 steps of luma, 224 of chroma),
// in 16-bit fixed point. Each chroma row sums to 0 so greys stay neutral.
constexpr int yR = 16829, yG = 33039, yB = 6416;
constexpr int uR = -9714, uG = -19070, uB = 28784;
constexpr int vR = 28784, vG = -24103, vB = -4681;

inline uchar luma(int r, int g, int b)
{
    return uchar(16 + ((yR * r + yG * g + yB * b + 32768) >> 16));
}
} // namespace

void convert(const uchar *bgra, int width, int height, qsizetype stride, uchar *out)
{
    for (int y = 0; y < height; ++y) {
        const uchar *p = bgra + y * stride;
        uchar *o = out + qsizetype(y) * width * 2;
        for (int x = 0; x + 1 < width; x += 2, p += 8, o += 4) {
            const int b0 = p[0], g0 = p[1], r0 = p[2];
            const int b1 = p[4], g1 = p[5], r1 = p[6];
            const int r = r0 + r1, g = g0 + g1, b = b0 + b1;
            o[0] = luma(r0, g0, b0);
            o[1] = uchar(128 + ((uR * r + uG * g + uB * b + 65536) >> 17));
            o[2] = luma(r1, g1, b1);
            o[3] = uchar(128 + ((vR * r + vG * g + vB * b + 65536) >> 17));
        }
    }
}

} // namespace Yuyv
