/*
 * Maps a face box to a crop for the hair-matte model and maps the model's n x n matte back onto an
 * outSize x outSize frame mask by nearest sample. It also blends a shifted previous mask into a
 * new one. Remap and EmaMotionComp split their output rows over the worker pool through RemapRow
 * and EmaRow, while the Reference versions run the same arithmetic in a plain loop. Each pair
 * shares its argument checks, so both versions throw alike and give the same values.
 */
#include "core/detect/HairMatte.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/maths/MinMax.h"
#include "core/parallel/WorkerPool.h"

namespace Quorvel::Core::Detect {

using Maths::MaxOf;
using Maths::MinOf;

namespace {

// Index of the nearest matte sample for a position t in [0, 1] of the crop: truncated, then clamped.
// Clamped in double first so that no NaN and no value outside int32 reaches the conversion.
size_t MatteIndex(double t, int32_t n) {
  // With n 256, t 0.5 gives 128, and t 1 gives 256, which is clamped to 255; a NaN t fails the
  // first test and becomes 0.
  double i = t * n;
  if (!(i >= 0)) i = 0;
  if (i > n - 1) i = n - 1;
  return static_cast<size_t>(static_cast<int32_t>(i));
}

// The checks that Remap and its reference share.
void CheckRemap(std::span<const float> matte, int32_t n, int32_t outSize) {
  // The sign of n is tested before its square is compared, and the square is taken in int64. An
  // empty matte passes the length test (0 == 0*0) and is refused on the next line.
  if (n < 0 || static_cast<int64_t>(matte.size()) != static_cast<int64_t>(n) * n) {
    throw ArgumentError("matte length " + std::to_string(matte.size()) + " != " + std::to_string(n) + "x" +
                        std::to_string(n));
  }
  if (n == 0) throw ArgumentError("matte must not be empty");
  if (outSize < 0) throw ArgumentError("outSize must not be negative, got " + std::to_string(outSize));
}

// No output point lies inside a crop without width or height; skipping it also keeps 0/0 away from the
// matte index where a flat crop's edge meets a row of sample centres.
bool HasSize(const HairCrop& crop) {
  return crop.W > 0 && crop.H > 0;
}

// Row r of Remap's output.
void RemapRow(std::span<const float> matte, int32_t n, const HairCrop& crop, int32_t outSize, size_t r,
              float* row) {
  const size_t side = static_cast<size_t>(outSize);
  // v is the centre of output row r as a frame fraction: outSize 4 and r 1 give 0.375. Rows
  // outside the crop keep the zeros already in the output, and both crop edges count as inside.
  const double v = (static_cast<double>(r) + 0.5) / outSize;
  if (!(crop.Y <= v && v <= crop.Y + crop.H)) return;
  const size_t my = MatteIndex((v - crop.Y) / crop.H, n);
  for (size_t c = 0; c < side; ++c) {
    const double u = (static_cast<double>(c) + 0.5) / outSize;
    if (!(crop.X <= u && u <= crop.X + crop.W)) continue;
    const size_t mx = MatteIndex((u - crop.X) / crop.W, n);
    row[c] = matte[my * static_cast<size_t>(n) + mx];
  }
}

void CheckEma(std::span<const float> prev, std::span<const float> current, int32_t n) {
  const int64_t count = static_cast<int64_t>(n) * n;
  if (n < 0 || static_cast<int64_t>(prev.size()) != count || static_cast<int64_t>(current.size()) != count) {
    throw ArgumentError("prev/current must be " + std::to_string(n) + "x" + std::to_string(n));
  }
}

// Row y of EmaMotionComp's output.
void EmaRow(std::span<const float> prev, std::span<const float> current, int32_t n, float alpha, int32_t dx,
            int32_t dy, int64_t y, float* row) {
  const float keep = 1 - alpha;
  // Output (x, y) reads prev at (x - dx, y - dy), so prev's content moves by (+dx, +dy). Reads
  // past an edge repeat that edge; with dx 1, column 0 reads column 0 again. int64 keeps y - dy
  // from overflowing.
  const int64_t sy = std::clamp<int64_t>(y - dy, 0, n - 1);
  for (int64_t x = 0; x < n; ++x) {
    const int64_t sx = std::clamp<int64_t>(x - dx, 0, n - 1);
    row[x] = prev[static_cast<size_t>(sy * n + sx)] * alpha + current[static_cast<size_t>(y * n + x)] * keep;
  }
}

}  // namespace

HairCrop HairMatte::HairRoi(const FaceBox& box, int32_t width, int32_t height, double scale) {
  const double W = width, H = height;
  const double bw = box.XMax - box.XMin, bh = box.YMax - box.YMin;
  const double cx = box.XMin + bw / 2, cy = box.YMin + bh / 2;
  const double shorter = MinOf(W, H);
  // m is the square's side in pixels: twice the larger box side in pixels, capped at the frame's
  // shorter side. Together with the cap on o, this keeps w and h at most 1.
  const double m = MinOf(MaxOf(2 * bw * W, 2 * bh * H), shorter);
  const double o = MinOf(m * scale, shorter);
  const double w = o / W, h = o / H;
  double x = cx - w / 2;
  // The top edge is placed for the unscaled side m while the height uses the scaled o, so a scale
  // above 1 grows the crop downward. For example, a 1000x500 frame, a 0.1 x 0.2 box centred at
  // (0.5, 0.5) and scale 1.5 give m 200, o 300, w 0.3, h 0.6, x 0.35 and top 0.3.
  double top = cy - (m / H) / 2;
  // Each clamp shifts the crop back toward the frame without resizing it; because w and h are at
  // most 1, the crop ends inside the frame.
  if (x < 0) x = 0;
  if (top + h > 1) top = 1 - h;
  if (x + w > 1) x = 1 - w;
  if (top < 0) top = 0;
  return {x, top, w, h};
}

std::vector<float> HairMatte::Remap(std::span<const float> matte, int32_t n, const HairCrop& crop,
                                    int32_t outSize) {
  CheckRemap(matte, n, outSize);
  const size_t side = static_cast<size_t>(outSize);
  std::vector<float> out(side * side, 0.0f);
  // A crop without width or height returns the all-zero mask before any division by its size.
  if (!HasSize(crop)) return out;
  Parallel::ForEachRow(0, outSize, outSize, [&](int32_t r) {
    RemapRow(matte, n, crop, outSize, static_cast<size_t>(r), out.data() + static_cast<size_t>(r) * side);
  });
  return out;
}

std::vector<float> HairMatte::RemapReference(std::span<const float> matte, int32_t n, const HairCrop& crop,
                                             int32_t outSize) {
  CheckRemap(matte, n, outSize);
  const size_t side = static_cast<size_t>(outSize);
  std::vector<float> out(side * side, 0.0f);
  if (!HasSize(crop)) return out;
  // This loop is the same step for step as RemapRow, so the parallel and plain results match.
  for (size_t r = 0; r < side; ++r) {
    const double v = (static_cast<double>(r) + 0.5) / outSize;
    if (!(crop.Y <= v && v <= crop.Y + crop.H)) continue;
    const size_t my = MatteIndex((v - crop.Y) / crop.H, n);
    for (size_t c = 0; c < side; ++c) {
      const double u = (static_cast<double>(c) + 0.5) / outSize;
      if (!(crop.X <= u && u <= crop.X + crop.W)) continue;
      const size_t mx = MatteIndex((u - crop.X) / crop.W, n);
      out[r * side + c] = matte[my * static_cast<size_t>(n) + mx];
    }
  }
  return out;
}

std::vector<float> HairMatte::EmaMotionComp(std::span<const float> prev, std::span<const float> current,
                                            int32_t n, float alpha, int32_t dx, int32_t dy) {
  CheckEma(prev, current, n);
  std::vector<float> out(static_cast<size_t>(n) * static_cast<size_t>(n));
  // Each row reads only prev and current and writes only its own output row.
  Parallel::ForEachRow(0, n, n, [&](int32_t y) {
    EmaRow(prev, current, n, alpha, dx, dy, y, out.data() + static_cast<size_t>(y) * static_cast<size_t>(n));
  });
  return out;
}

std::vector<float> HairMatte::EmaMotionCompReference(std::span<const float> prev,
                                                     std::span<const float> current, int32_t n, float alpha,
                                                     int32_t dx, int32_t dy) {
  CheckEma(prev, current, n);
  std::vector<float> out(static_cast<size_t>(n) * static_cast<size_t>(n));
  const float keep = 1 - alpha;
  for (int64_t y = 0; y < n; ++y) {
    const int64_t sy = std::clamp<int64_t>(y - dy, 0, n - 1);
    for (int64_t x = 0; x < n; ++x) {
      const int64_t sx = std::clamp<int64_t>(x - dx, 0, n - 1);
      out[static_cast<size_t>(y * n + x)] =
          prev[static_cast<size_t>(sy * n + sx)] * alpha + current[static_cast<size_t>(y * n + x)] * keep;
    }
  }
  return out;
}

}  // namespace Quorvel::Core::Detect
