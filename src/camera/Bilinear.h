#pragma once

#include <QImage>
#include <QRect>

#include <functional>
#include <utility>

// Bilinear scaling of a picture onto a part of another, for the camera's crop on
// every frame. Each axis maps an output pixel to where in the picture it is
// sampled: output pixel i (its centre) takes the picture at scale × i + offset,
// in the picture's pixels, pixel centres at whole numbers. Samples beyond the
// picture take its edge pixels. Weights are in 255ths of a pixel across and in
// 256ths down, and the result is rounded once, at the end.
namespace Bilinear {

struct Axis
{
    double scale = 1;
    double offset = 0;
};

// Fills `area` of the output (clipped to it) from the picture. Both images are
// 32 bits a pixel and neither is empty; they are not the same image. After
// each row of the output it fills, `rowDone` (if any) is called with the row's
// index in the output, while the row's pixels are still at hand: what is
// drawn over the row then costs no second trip through memory for it.
// `unused` (if any) gives for a row of the output the columns [first, second)
// whose pixels are drawn over in full afterwards: they are left as they were.
void scale(const QImage &picture, QImage &output, const QRect &area, Axis x, Axis y,
           const std::function<void(int)> &rowDone = {}, const std::function<std::pair<int, int>(int)> &unused = {});

// Whether the row work of a frame (this scaling, and the compositor's laying
// of the card page over the rows) uses AVX2's 256-bit vectors, where the
// processor has them (the default), or the 128-bit vectors every x86-64
// processor has: the frames come out the same to the bit either way. Answers
// whether it now uses them; for tests that hold the two to the same frames.
bool useWideVectors(bool wanted);
bool wideVectors();

} // namespace Bilinear
