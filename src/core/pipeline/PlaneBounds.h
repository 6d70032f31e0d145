#pragma once
// Where a frame-space mask can change a pixel, for the passes that confine their work to it.
#include <cstdint>
#include <span>

#include "core/imaging/PixelRect.h"

namespace Quorvel::Core::Pipeline {

// The smallest rectangle holding every pixel of the w x h mask whose value is not 0 (NaN included);
// empty when there is none.
Imaging::PixelRect NonZeroBounds(std::span<const float> mask, int32_t w, int32_t h);
// NonZeroBounds of the part of the mask inside `within` (clamped to the frame): for callers that know every
// value outside it is 0, so that only it is scanned.
Imaging::PixelRect NonZeroBoundsWithin(std::span<const float> mask, int32_t w, int32_t h,
                                       Imaging::PixelRect within);
// The same for values above `threshold` (NaN excluded).
Imaging::PixelRect AboveBounds(std::span<const float> mask, int32_t w, int32_t h, float threshold);
// AboveBounds of the part of the mask inside `within` (clamped to the frame).
Imaging::PixelRect AboveBoundsWithin(std::span<const float> mask, int32_t w, int32_t h, float threshold,
                                     Imaging::PixelRect within);
// The same for values whose magnitude is not at most `limit` (NaN included).
Imaging::PixelRect BeyondBounds(std::span<const float> mask, int32_t w, int32_t h, double limit);
// The smallest rectangle holding every cell of an interleaved w x h plane of `channels` doubles with a
// value that is not 0 (NaN included) in some channel; empty when there is none.
Imaging::PixelRect NonZeroCells(std::span<const double> plane, int32_t w, int32_t h, int32_t channels);
// NonZeroCells looking only at the cells inside `within`.
Imaging::PixelRect NonZeroCellsIn(std::span<const double> plane, int32_t w, int32_t h, int32_t channels,
                                  Imaging::PixelRect within);
// The same for cells with a value whose bits are not all clear in some channel (-0 and NaN included): every
// cell outside holds +0 in each channel.
Imaging::PixelRect SetBitCells(std::span<const double> plane, int32_t w, int32_t h, int32_t channels);
// The pixels of a width x height frame whose bilinear sample of a gw x gh grid laid over the whole frame
// (at ((x + 0.5)/width)*gw - 0.5, taps clamped into the grid) reads a cell of `cells`: every other pixel
// sees only cells outside it. Empty when cells is.
Imaging::PixelRect SampledReach(Imaging::PixelRect cells, int32_t gw, int32_t gh, int32_t width,
                                int32_t height);
// The pixels of a width x height frame whose centre may lie within (rx, ry) of the frame-normalised
// centre (cx, cy) along both axes, two pixels more on each side for rounding; outside it an ellipse
// weight that falls to 0 at its rim is 0. The arguments must be finite.
Imaging::PixelRect EllipseReach(double cx, double cy, double rx, double ry, int32_t width, int32_t height);

}  // namespace Quorvel::Core::Pipeline
