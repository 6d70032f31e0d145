// Under-eye mask and concealment.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/parameters/Settings.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/DeageComposite.h"

namespace Quorvel::Core::Pipeline {

using Imaging::GaussianBlur;
using Parameters::Settings;
using namespace CompositeMath;

namespace {

struct UnderEyeKey {
  int32_t dim;
  double cy, rx, ry;
  auto operator<=>(const UnderEyeKey&) const = default;
};

// Guards the cache below; held only for a lookup or an insertion, never while a mask is computed.
std::mutex& UnderEyeMaskLock() {
  static std::mutex m;
  return m;
}
std::map<UnderEyeKey, MaskArray>& UnderEyeMaskCache() {
  static std::map<UnderEyeKey, MaskArray> cache;
  return cache;
}

}  // namespace

MaskArray DeageComposite::UnderEyeMask(int32_t dim) {
  if (dim < 1) throw ArgumentOutOfRangeError("dim must be at least 1");
  const auto positive = [](double v) { return v > 0; };
  const UnderEyeKey key{dim, Settings::Real("QUORVEL_UE_CY", 142, positive),
                        Settings::Real("QUORVEL_UE_RX", 27, positive),
                        Settings::Real("QUORVEL_UE_RY", 21, positive)};
  {
    std::lock_guard lock(UnderEyeMaskLock());
    const auto it = UnderEyeMaskCache().find(key);
    if (it != UnderEyeMaskCache().end()) return it->second;
  }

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
        const double o = Clamp((1 - q) / 0.35, 0.0, 1.0);
        if (o > v) v = o;
      }
      mask[static_cast<size_t>(y) * dim + x] = static_cast<float>(v);
    }
  }
  MaskArray result = std::make_shared<const std::vector<float>>(std::move(mask));
  std::lock_guard lock(UnderEyeMaskLock());
  UnderEyeMaskCache()[key] = result;
  return result;
}

std::pair<Imaging::RgbImage, MaskArray> DeageComposite::ApplyUnderEyeConceal(
    const RgbImage& img, std::span<const float> mask, double amount, double gain, double donorSigma,
    double capPercent, double lumaFloor, double ramp, double mapSigma, IComputeBackend* compute, int32_t down,
    const MaskArray& previous, double emaWeight, int32_t dx, int32_t dy) {
  const int32_t W = img.Width();
  const int32_t H = img.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(mask.size(), n, "mask");
  const std::span<const uint8_t> src = img.Bytes();

  // Donor: each channel blurred on its own.
  std::vector<double> donor[3];
  {
    std::vector<double> plane(n);
    for (int c = 0; c < 3; ++c) {
      for (size_t i = 0; i < n; ++i) plane[i] = src[i * 3 + c];
      donor[c] = GaussianBlur::Blur(plane, W, H, 1, donorSigma, compute);
    }
  }
  std::vector<uint8_t> out(src.begin(), src.end());

  // Bounding box of the mask.
  int32_t minX = W, minY = H, maxX = -1, maxY = -1;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      if (mask[static_cast<size_t>(y) * W + x] > 0.001f) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  if (maxX < 0) {
    return {RgbImage(W, H, std::move(out)),
            previous ? previous : std::make_shared<const std::vector<float>>(n, 0.0f)};
  }

  // Padded region; any pad beyond the frame is the same as the frame edge.
  const double padReal = std::ceil(3 * std::max(mapSigma, 1.0)) + 2;
  const int32_t pad = static_cast<int32_t>(ClampOrLow(padReal, 0.0, static_cast<double>(W) + H + 2));
  const int32_t rx0 = std::max(0, minX - pad), rx1 = std::min(W - 1, maxX + pad);
  const int32_t ry0 = std::max(0, minY - pad), ry1 = std::min(H - 1, maxY + pad);
  // The donor row below a pixel, kept inside the frame.
  auto donorRow = [&](int32_t y) {
    return static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(y) + down, 0, H - 1));
  };

  const double cap = ClampOrLow(capPercent / 100, 0.0, 1.0);
  std::vector<double> map(n, 0.0);
  for (int32_t y = ry0; y <= ry1; ++y) {
    const size_t yd = donorRow(y);
    for (int32_t x = rx0; x <= rx1; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const size_t j = yd * W + x;
      const double Ld = Luma(donor[0][j], donor[1][j], donor[2][j]);
      const double Ls = Luma(src[i * 3], src[i * 3 + 1], src[i * 3 + 2]);
      if (Ld - Ls > 0) {
        map[i] = ClampOrLow((Ls - lumaFloor) / ramp, 0.0, 1.0) * amount *
                 std::min(cap, gain * (Ld - Ls) / std::max(Ld, 1.0));
      }
    }
  }
  if (mapSigma > 0) map = GaussianBlur::Blur(map, W, H, 1, mapSigma, compute);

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

  for (int32_t y = minY; y <= maxY; ++y) {
    const size_t yd = donorRow(y);
    for (int32_t x = minX; x <= maxX; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const double w = static_cast<double>(mask[i]) * map[i];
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

}  // namespace Quorvel::Core::Pipeline
