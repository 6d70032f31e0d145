// Under-eye mask and concealment.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/parallel/WorkerPool.h"
#include "core/parameters/Settings.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/PlaneBounds.h"

namespace Quorvel::Core::Pipeline {

using Imaging::GaussianBlur;
using Imaging::PixelRect;
using Imaging::RgbImage;
using Parallel::ForEachRow;
using Parameters::Settings;
using namespace CompositeMath;

namespace {

// Cache key: the dimension and the three settings read at call time, so a changed setting makes a
// new entry. The defaulted <=> compares members in order and gives std::map its ordering.
struct UnderEyeKey {
  int32_t dim;
  double cy, rx, ry;
  auto operator<=>(const UnderEyeKey&) const = default;
};

// Guards the cache below; held only for a lookup or an insertion, never while a mask is computed.
std::mutex& UnderEyeMaskLock() {
  // Function-local statics are built once, on first call, even when several threads call at the
  // same time.
  static std::mutex m;
  return m;
}
// Nothing in this file removes entries, so the cache grows by one mask per distinct key.
std::map<UnderEyeKey, MaskArray>& UnderEyeMaskCache() {
  static std::map<UnderEyeKey, MaskArray> cache;
  return cache;
}

}  // namespace

// Builds a dim x dim mask of two elliptical blobs on one row and returns it from a cache shared
// across calls. The returned vector is const, so every caller can share it.
MaskArray DeageComposite::UnderEyeMask(int32_t dim) {
  if (dim < 1) throw ArgumentOutOfRangeError("dim must be at least 1");
  const auto positive = [](double v) { return v > 0; };
  // The settings are read on every call, before the lock, with defaults 142, 27 and 21; the
  // predicate accepts only positive values.
  const UnderEyeKey key{dim, Settings::Real("QUORVEL_UE_CY", 142, positive),
                        Settings::Real("QUORVEL_UE_RX", 27, positive),
                        Settings::Real("QUORVEL_UE_RY", 21, positive)};
  {
    std::lock_guard lock(UnderEyeMaskLock());
    const auto it = UnderEyeMaskCache().find(key);
    if (it != UnderEyeMaskCache().end()) return it->second;
  }

  // 0.00390625 is 1/256, so the centres and settings are positions on a 256-wide square scaled to
  // dim. For dim 512, d is 2 and the default cy of 142 lands on row 284.
  const double d = dim * 0.00390625;
  const double cy = key.cy * d, rx = key.rx * d, ry = key.ry * d;
  const double centres[2] = {98 * d, 158 * d};
  std::vector<float> mask(static_cast<size_t>(dim) * static_cast<size_t>(dim));
  for (int32_t y = 0; y < dim; ++y) {
    for (int32_t x = 0; x < dim; ++x) {
      double v = 0;
      for (const double cx : centres) {
        const double qx = (x - cx) / rx;
        const double qy = (y - cy) / ry;
        const double q = std::sqrt(qx * qx + qy * qy);
        // q is the normalised elliptical distance: o is 1 for q up to 0.65 and falls linearly to 0
        // at q = 1, so q 0.825 gives 0.175 / 0.35 = 0.5.
        const double o = Clamp((1 - q) / 0.35, 0.0, 1.0);
        // The blobs combine by maximum rather than sum, so where they overlap the mask stays
        // within 0..1.
        if (o > v) v = o;
      }
      mask[static_cast<size_t>(y) * dim + x] = static_cast<float>(v);
    }
  }
  MaskArray result = std::make_shared<const std::vector<float>>(std::move(mask));
  // The lock is taken again only to store the mask. Two threads that miss on the same key both
  // compute it, and the later store replaces the earlier with equal values.
  std::lock_guard lock(UnderEyeMaskLock());
  UnderEyeMaskCache()[key] = result;
  return result;
}

namespace {

using BlurFn = std::function<std::vector<double>(std::span<const double>, int32_t, int32_t, int32_t, double)>;

// The padded region of the concealment around the mask's box of values above 0.001, or empty.
struct ConcealRegion {
  // The exclusive bounds of the found box, made inclusive.
  int32_t minX, minY, maxX, maxY;  // the box, inclusive
  // The box padded by pad and cut to the frame.
  int32_t rx0, ry0, rx1, ry1;      // the padded region, inclusive
};

// Finds the box of mask values above 0.001, searched only inside support when one is given, and
// pads it for the lift map's blur. Returns nothing when no value passes.
std::optional<ConcealRegion> FindRegion(std::span<const float> mask, int32_t W, int32_t H, double mapSigma,
                                        const PixelRect* support = nullptr) {
  const PixelRect box =
      support ? AboveBoundsWithin(mask, W, H, 0.001f, *support) : AboveBounds(mask, W, H, 0.001f);
  if (box.Empty()) return std::nullopt;
  // Any pad beyond the frame is the same as the frame edge.
  const double padReal = std::ceil(3 * std::max(mapSigma, 1.0)) + 2;
  // ClampOrLow turns NaN into 0 and caps the pad at W + H + 2 before the int cast, so the cast
  // cannot overflow; a larger pad would be cut to the frame anyway.
  const int32_t pad = static_cast<int32_t>(ClampOrLow(padReal, 0.0, static_cast<double>(W) + H + 2));
  ConcealRegion r{box.x0, box.y0, box.x1 - 1, box.y1 - 1, 0, 0, 0, 0};
  r.rx0 = std::max(0, r.minX - pad);
  r.rx1 = std::min(W - 1, r.maxX + pad);
  r.ry0 = std::max(0, r.minY - pad);
  r.ry1 = std::min(H - 1, r.maxY + pad);
  return r;
}

// The donor row below a pixel, kept inside the frame.
size_t DonorRow(int32_t y, int32_t down, int32_t H) {
  // The sum is taken in int64_t so a large `down` cannot overflow. Rows below the frame read the
  // last row and rows above it read row 0.
  return static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(y) + down, 0, H - 1));
}

// The lift before its blur, at one pixel: how far it moves towards the donor.
double RawLift(double Ld, double Ls, double amount, double gain, double cap, double lumaFloor, double ramp) {
  // Only pixels darker than their donor get a lift; a NaN difference also fails the test and gives
  // 0.
  if (!(Ld - Ls > 0)) return 0.0;
  // Example: Ld 120, Ls 90, floor 40, ramp 50, amount 1, gain 1, cap 0.3. The ramp factor clamps
  // 50 / 50 to 1, the gap term is 30 / 120 = 0.25 and stays under the cap, so the lift is 0.25.
  // The max with 1 keeps the divisor at least 1.
  return ClampOrLow((Ls - lumaFloor) / ramp, 0.0, 1.0) * amount *
         std::min(cap, gain * (Ld - Ls) / std::max(Ld, 1.0));
}

// Whole-frame form: blurs each channel over the full frame as the donor, builds a lift map on the
// padded region, optionally blurs it and averages it with the previous frame's map, then moves
// each masked pixel towards the donor pixel `down` rows below. Returns the image and the map for
// the next frame.
std::pair<Imaging::RgbImage, MaskArray> ConcealWhole(const RgbImage& img, std::span<const float> mask,
                                                     double amount, double gain, double donorSigma,
                                                     double capPercent, double lumaFloor, double ramp,
                                                     double mapSigma, const BlurFn& blur, int32_t down,
                                                     const MaskArray& previous, double emaWeight, int32_t dx,
                                                     int32_t dy) {
  const int32_t W = img.Width();
  const int32_t H = img.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(mask.size(), n, "mask");
  const std::span<const uint8_t> src = img.Bytes();

  // Donor: each channel blurred on its own.
  std::vector<double> donor[3];
  {
    // One plane is reused for the three channels; blur returns a new vector each time.
    std::vector<double> plane(n);
    for (int c = 0; c < 3; ++c) {
      for (size_t i = 0; i < n; ++i) plane[i] = src[i * 3 + c];
      donor[c] = blur(plane, W, H, 1, donorSigma);
    }
  }
  // The output starts as a copy of the source; only box pixels with a positive weight change.
  std::vector<uint8_t> out(src.begin(), src.end());

  const std::optional<ConcealRegion> region = FindRegion(mask, W, H, mapSigma);
  if (!region) {
    // With no region the image is unchanged, and the previous map, if any, passes through so the
    // next frame can still average with it; otherwise a map of zeros is returned.
    return {RgbImage(W, H, std::move(out)),
            previous ? previous : std::make_shared<const std::vector<float>>(n, 0.0f)};
  }
  const auto [minX, minY, maxX, maxY, rx0, ry0, rx1, ry1] = *region;

  // capPercent is a percentage: 30 gives a cap of 0.3, and NaN gives 0.
  const double cap = ClampOrLow(capPercent / 100, 0.0, 1.0);
  // The map is 0 outside the padded region before its blur, which then spreads it at most into the
  // pad.
  std::vector<double> map(n, 0.0);
  for (int32_t y = ry0; y <= ry1; ++y) {
    const size_t yd = DonorRow(y, down, H);
    for (int32_t x = rx0; x <= rx1; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const size_t j = yd * W + x;
      const double Ld = Luma(donor[0][j], donor[1][j], donor[2][j]);
      const double Ls = Luma(src[i * 3], src[i * 3 + 1], src[i * 3 + 2]);
      map[i] = RawLift(Ld, Ls, amount, gain, cap, lumaFloor, ramp);
    }
  }
  if (mapSigma > 0) map = blur(map, W, H, 1, mapSigma);

  std::vector<float> result(n);
  for (size_t i = 0; i < n; ++i) result[i] = static_cast<float>(map[i]);

  // Frame-to-frame average inside the region, reading the previous map where the face was a frame ago.
  if (previous && previous->size() == n && emaWeight > 0) {
    const std::vector<float>& prev = *previous;
    for (int32_t y = ry0; y <= ry1; ++y) {
      const int64_t py = std::clamp<int64_t>(static_cast<int64_t>(y) - dy, 0, H - 1);
      for (int32_t x = rx0; x <= rx1; ++x) {
        const int64_t px = std::clamp<int64_t>(static_cast<int64_t>(x) - dx, 0, W - 1);
        const size_t i = static_cast<size_t>(y) * W + x;
        const double v = prev[static_cast<size_t>(py) * W + static_cast<size_t>(px)] * emaWeight +
                         map[i] * (1 - emaWeight);
        map[i] = v;
        result[i] = static_cast<float>(v);
      }
    }
  }

  // Only pixels in the mask's box change. The weight is mask times map, so the map is the share of
  // the way each channel moves towards the donor.
  for (int32_t y = minY; y <= maxY; ++y) {
    const size_t yd = DonorRow(y, down, H);
    for (int32_t x = minX; x <= maxX; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const double w = static_cast<double>(mask[i]) * map[i];
      // The negated test skips weights that are 0, negative or NaN.
      if (!(w > 0)) continue;
      const size_t j = yd * W + x;
      for (int c = 0; c < 3; ++c) {
        const double s = src[i * 3 + c];
        out[i * 3 + c] = ToByte(s + (donor[c][j] - s) * w);
      }
    }
  }
  return {RgbImage(W, H, std::move(out)), std::make_shared<const std::vector<float>>(std::move(result))};
}

// The same values, computed only where they are read: the donor on the columns of the region and the
// rows `down` below it, the lift map on the region and its blur's reach. The map is 0 beyond that reach
// in the whole-frame form too, so the returned map is exact everywhere.
std::pair<Imaging::RgbImage, MaskArray> ConcealConfined(
    const RgbImage& img, std::span<const float> mask, double amount, double gain, double donorSigma,
    double capPercent, double lumaFloor, double ramp, double mapSigma, int32_t down,
    const MaskArray& previous, double emaWeight, int32_t dx, int32_t dy, ScratchPlanes& planes,
    Backends::IComputeBackend* compute, const PixelRect* support) {
  const int32_t W = img.Width();
  const int32_t H = img.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(mask.size(), n, "mask");
  // Refused here as the whole-frame donor blur would refuse it.
  const int32_t rDonor = GaussianBlur::Radius(donorSigma);
  const std::span<const uint8_t> src = img.Bytes();
  // The output is a pooled copy of the source, so pixels outside the box keep their bytes without
  // a write.
  const auto outArray = CopyRows(src, W, H);
  std::vector<uint8_t>& out = *outArray;

  const std::optional<ConcealRegion> region = FindRegion(mask, W, H, mapSigma, support);
  if (!region) {
    return {RgbImage(W, H, outArray),
            previous ? previous : std::make_shared<const std::vector<float>>(n, 0.0f)};
  }
  const auto [minX, minY, maxX, maxY, rx0, ry0, rx1, ry1] = *region;
  const int32_t rMap = mapSigma > 0 ? GaussianBlur::Radius(mapSigma) : 0;

  const PixelRect regionRect{rx0, ry0, rx1 + 1, ry1 + 1};
  // The donor window: the region's columns, and its rows moved `down` and kept in the frame.
  // DonorRow never decreases with y, so every donor row read below lies in this range.
  const PixelRect donorRect{rx0, static_cast<int32_t>(DonorRow(ry0, down, H)), rx1 + 1,
                            static_cast<int32_t>(DonorRow(ry1, down, H)) + 1};
  // The blur of donorRect reads its donorSigma reach, so only that wider window is copied to
  // doubles.
  const PixelRect channelRect = donorRect.Grown(rDonor, W, H);
  // The three channels blurred as one interleaved plane: each element takes the same taps in the same
  // order as a blur of its channel alone, in one call instead of three.
  const std::span<double> channels = planes.Doubles(0, n * 3);
  const std::span<double> scratch = planes.Doubles(1, n * 3);
  // The donor stays interleaved: pixel j's channel c is donor[j * 3 + c].
  const std::span<double> donor = planes.Doubles(2, n * 3);
  ForEachRow(channelRect.y0, channelRect.y1, channelRect.Width() * 3, [&](int32_t y) {
    const size_t row = static_cast<size_t>(y) * W;
    for (size_t i = (row + channelRect.x0) * 3; i < (row + channelRect.x1) * 3; ++i) channels[i] = src[i];
  });
  // The first n and the next n doubles of the 3n scratch plane serve as one channel's input and
  // its blurred output.
  if (compute) {
    // The backend blurs each channel as a plane of its own, as the whole-frame form hands them over.
    const std::span<double> one = scratch.first(n), blurred = scratch.subspan(n, n);
    for (int c = 0; c < 3; ++c) {
      ForEachRow(channelRect.y0, channelRect.y1, channelRect.Width(), [&](int32_t y) {
        const size_t row = static_cast<size_t>(y) * W;
        for (size_t i = row + channelRect.x0; i < row + channelRect.x1; ++i) one[i] = channels[i * 3 + c];
      });
      GaussianBlur::BlurRectOn(*compute, one, blurred, W, H, 1, donorSigma, donorRect);
      ForEachRow(donorRect.y0, donorRect.y1, donorRect.Width(), [&](int32_t y) {
        const size_t row = static_cast<size_t>(y) * W;
        for (size_t i = row + donorRect.x0; i < row + donorRect.x1; ++i) donor[i * 3 + c] = blurred[i];
      });
    }
  } else {
    // Without a backend one interleaved blur writes the donor for all three channels at once.
    GaussianBlur::BlurRect(channels, donor, scratch, W, H, 3, donorSigma, donorRect);
  }
  // The first channel-sized part of the channels plane is free once the donor is blurred and is
  // reused below for the blurred map.
  const std::span<double> channel = channels.first(n);

  const double cap = ClampOrLow(capPercent / 100, 0.0, 1.0);
  // The raw map, with the zeros around the region that its blur reads.
  const std::span<double> raw = planes.Doubles(5, n);
  // mapRect is where the blurred map can be nonzero; zeroRect adds the blur's reach again, since
  // blurring mapRect reads that far.
  const PixelRect mapRect = regionRect.Grown(rMap, W, H);
  const PixelRect zeroRect = mapRect.Grown(rMap, W, H);
  // Each row of zeroRect is zeroed before the region rows are filled, so values left in the reused
  // plane cannot enter the blur. The return skips only rows outside the region.
  ForEachRow(zeroRect.y0, zeroRect.y1, zeroRect.Width(), [&](int32_t y) {
    const size_t row = static_cast<size_t>(y) * W;
    std::fill(raw.begin() + static_cast<ptrdiff_t>(row + zeroRect.x0),
              raw.begin() + static_cast<ptrdiff_t>(row + zeroRect.x1), 0.0);
    if (y < ry0 || y > ry1) return;
    const size_t yd = DonorRow(y, down, H);
    for (int32_t x = rx0; x <= rx1; ++x) {
      const size_t i = row + x;
      const size_t j = yd * W + x;
      const double Ld = Luma(donor[j * 3], donor[j * 3 + 1], donor[j * 3 + 2]);
      const double Ls = Luma(src[i * 3], src[i * 3 + 1], src[i * 3 + 2]);
      raw[i] = RawLift(Ld, Ls, amount, gain, cap, lumaFloor, ramp);
    }
  });
  std::span<double> map = raw;
  if (mapSigma > 0) {
    map = channel;  // the channel plane is read no more
    if (compute) {
      GaussianBlur::BlurRectOn(*compute, raw, map, W, H, 1, mapSigma, mapRect);
    } else {
      GaussianBlur::BlurRect(raw, map, scratch.first(n), W, H, 1, mapSigma, mapRect);
    }
  }

  // result starts at 0 and takes the map only on mapRect, beyond which the map is 0.
  std::vector<float> result(n, 0.0f);
  const bool average = previous && previous->size() == n && emaWeight > 0;
  ForEachRow(mapRect.y0, mapRect.y1, mapRect.Width(), [&](int32_t y) {
    const size_t row = static_cast<size_t>(y) * W;
    for (int32_t x = mapRect.x0; x < mapRect.x1; ++x) result[row + x] = static_cast<float>(map[row + x]);
    if (!average || y < ry0 || y > ry1) return;
    // Frame-to-frame average inside the region, reading the previous map where the face was a frame ago.
    const std::vector<float>& prev = *previous;
    const int64_t py = std::clamp<int64_t>(static_cast<int64_t>(y) - dy, 0, H - 1);
    for (int32_t x = rx0; x <= rx1; ++x) {
      const int64_t px = std::clamp<int64_t>(static_cast<int64_t>(x) - dx, 0, W - 1);
      const size_t i = row + x;
      const double v =
          prev[static_cast<size_t>(py) * W + static_cast<size_t>(px)] * emaWeight + map[i] * (1 - emaWeight);
      // The map is updated too, so the apply step below reads the averaged weight, as the
      // whole-frame form does.
      map[i] = v;
      result[i] = static_cast<float>(v);
    }
  });

  // Same blend as the whole-frame form, over the box rows only, reading the donor from its
  // interleaved plane.
  ForEachRow(minY, maxY + 1, maxX - minX + 1, [&](int32_t y) {
    const size_t yd = DonorRow(y, down, H);
    for (int32_t x = minX; x <= maxX; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const double w = static_cast<double>(mask[i]) * map[i];
      if (!(w > 0)) continue;
      const size_t j = yd * W + x;
      for (int c = 0; c < 3; ++c) {
        const double s = src[i * 3 + c];
        out[i * 3 + c] = ToByte(s + (donor[j * 3 + c] - s) * w);
      }
    }
  });
  return {RgbImage(W, H, outArray), std::make_shared<const std::vector<float>>(std::move(result))};
}

}  // namespace

// Always takes the confined path, passing the backend down for its blurs and using local scratch
// planes when the caller gives none.
std::pair<Imaging::RgbImage, MaskArray> DeageComposite::ApplyUnderEyeConceal(
    const RgbImage& img, std::span<const float> mask, double amount, double gain, double donorSigma,
    double capPercent, double lumaFloor, double ramp, double mapSigma, IComputeBackend* compute, int32_t down,
    const MaskArray& previous, double emaWeight, int32_t dx, int32_t dy, ScratchPlanes* planes,
    const PixelRect* maskSupport) {
  // With a backend the blurs run there, each on only the window that is read.
  ScratchPlanes local;
  return ConcealConfined(img, mask, amount, gain, donorSigma, capPercent, lumaFloor, ramp, mapSigma, down,
                         previous, emaWeight, dx, dy, planes ? *planes : local, compute, maskSupport);
}

// The whole-frame form with reference blurs, no backend and no support rectangle, used as the
// definition of ApplyUnderEyeConceal's result.
std::pair<Imaging::RgbImage, MaskArray> DeageComposite::ApplyUnderEyeConcealReference(
    const RgbImage& img, std::span<const float> mask, double amount, double gain, double donorSigma,
    double capPercent, double lumaFloor, double ramp, double mapSigma, int32_t down,
    const MaskArray& previous, double emaWeight, int32_t dx, int32_t dy) {
  const BlurFn blur = [](std::span<const double> d, int32_t w, int32_t h, int32_t ch, double s) {
    return GaussianBlur::BlurReference(d, w, h, ch, s);
  };
  return ConcealWhole(img, mask, amount, gain, donorSigma, capPercent, lumaFloor, ramp, mapSigma, blur, down,
                      previous, emaWeight, dx, dy);
}

}  // namespace Quorvel::Core::Pipeline
