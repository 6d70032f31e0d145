// Compositing steps whose blurs go through the shared Gaussian blur, and so run on the compute backend
// when one is given: the model gain, the detail transfer and the canonical residual band boost.
#include <algorithm>
#include <cmath>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/DeageComposite.h"

namespace Quorvel::Core::Pipeline {

using namespace CompositeMath;
using Imaging::GaussianBlur;
using Imaging::RgbImage;

namespace {

// Luma of the pixel whose first channel sits at base, which is a pixel index times 3; the caller
// has already checked the plane's length.
double LumaAt(std::span<const double> plane, size_t base) {
  return Luma(plane[base], plane[base + 1], plane[base + 2]);
}

double LumaAt(std::span<const uint8_t> bytes, size_t base) {
  return Luma(bytes[base], bytes[base + 1], bytes[base + 2]);
}

}  // namespace

// Widens the interleaved bytes to doubles and blurs them as three channels of a w x h image,
// passing compute on to GaussianBlur::Blur. The result keeps the interleaved layout, so i * 3 + c
// still names channel c of pixel i.
std::vector<double> DeageComposite::BlurD(std::span<const uint8_t> pixels, int32_t w, int32_t h, double sigma,
                                          IComputeBackend* compute) {
  const std::vector<double> data(pixels.begin(), pixels.end());
  return GaussianBlur::Blur(data, w, h, 3, sigma, compute);
}

// Scales each source pixel by one factor M, taken from the ratio of blurred deaged luma to blurred
// aligned luma, so only the broad brightness change of the model reaches the source, weighted by
// mask * t. Width and height come from src.
RgbImage DeageComposite::ApplyDeageModelGain(const RgbImage& src, const RgbImage& deaged,
                                             const RgbImage& aligned, std::span<const float> mask, double t,
                                             double sigma, double df, double strength,
                                             IComputeBackend* compute) {
  const int32_t W = src.Width();
  const int32_t H = src.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(deaged.Bytes().size(), n * 3, "deaged");
  Require(aligned.Bytes().size(), n * 3, "aligned");
  Require(mask.size(), n, "mask");
  // first(n * 3) gives the blur exactly the bytes of a W x H image, even when an input holds more.
  const std::vector<double> bD = BlurD(deaged.Bytes().first(n * 3), W, H, sigma, compute);
  const std::vector<double> bA = BlurD(aligned.Bytes().first(n * 3), W, H, sigma, compute);
  Require(bD.size(), n * 3, "blurred deaged");
  Require(bA.size(), n * 3, "blurred aligned");
  const auto s = src.Bytes();
  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const size_t base = i * 3;
    const double lA = LumaAt(bA, base);
    // Example: blurred deaged luma 120 over blurred aligned luma 100 gives ratio 1.2, and strength
    // 0.5 then gives G = 1.1. An aligned luma of 0.001 or less gives ratio 1, so G is 1 whatever
    // the strength.
    const double ratio = lA > 0.001 ? LumaAt(bD, base) / lA : 1.0;
    const double G = strength * (ratio - 1) + 1;
    // DarkFloor limits how far G may darken: at source luma 210 or more the floor is 1, so the
    // pixel never darkens, and at 130 or less it is df. With mask 1, t 0.5 and G 1.1 over a floor
    // of 1, M = 0.5 * 0.1 + 1 = 1.05; mask 0 gives M = 1.
    const double M =
        (static_cast<double>(mask[i]) * t) * (std::max(G, DarkFloor(LumaAt(s, base), df)) - 1) + 1;
    // One factor for all three channels keeps their ratios, so the hue holds while the brightness
    // moves.
    for (size_t c = 0; c < 3; ++c) out[base + c] = ToByte(s[base + c] * M);
  }
  return RgbImage(W, H, std::move(out));
}

// Moves the source towards the deaged colour plus the source's own fine detail, by mask * t per
// pixel. Each optional step (unsharp, protect, colour shift) runs only when its parameter is above
// 0, and its planes are built and read only under that same test.
RgbImage DeageComposite::ApplyDeageDetailTransfer(const RgbImage& src, const RgbImage& deaged,
                                                  std::span<const float> mask, double t, double detailSigma,
                                                  double detailClamp, double colorSigma, double gain,
                                                  double protect, double unsharp, double unsharpSigma,
                                                  IComputeBackend* compute) {
  const int32_t W = src.Width();
  const int32_t H = src.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(deaged.Bytes().size(), n * 3, "deaged");
  Require(mask.size(), n, "mask");
  const auto s = src.Bytes();
  const auto d = deaged.Bytes().first(n * 3);

  // s - P is the source detail finer than detailSigma, which is laid over the deaged image.
  const std::vector<double> P = BlurD(s, W, H, detailSigma, compute);
  Require(P.size(), n * 3, "blurred source");
  std::vector<double> Q;
  if (unsharp > 0) {
    Q = BlurD(d, W, H, unsharpSigma, compute);
    Require(Q.size(), n * 3, "blurred deaged");
  }
  std::vector<double> protectWeight;
  if (protect > 0) {
    std::vector<double> diff(n);
    // The per-pixel luma gap between deaged and source, blurred with a fixed sigma of 4. With
    // protect 20, a blurred gap of 5 gives weight 0.75 and a gap of 20 or more gives 0, which
    // drops the source detail where the two images differ most.
    for (size_t i = 0; i < n; ++i) diff[i] = std::abs(LumaAt(d, i * 3) - LumaAt(s, i * 3));
    const std::vector<double> db = GaussianBlur::Blur(diff, W, H, 1, 4.0, compute);
    Require(db.size(), n, "blurred difference");
    protectWeight.resize(n);
    for (size_t i = 0; i < n; ++i) protectWeight[i] = Clamp(1 - db[i] / protect, 0.0, 1.0);
  }
  std::vector<double> CS, CD;
  if (colorSigma > 0) {
    CS = BlurD(s, W, H, colorSigma, compute);
    CD = BlurD(d, W, H, colorSigma, compute);
    Require(CS.size(), n * 3, "colour-blurred source");
    Require(CD.size(), n * 3, "colour-blurred deaged");
  }

  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const size_t base = i * 3;
    double v[3] = {static_cast<double>(d[base]), static_cast<double>(d[base + 1]),
                   static_cast<double>(d[base + 2])};
    if (unsharp > 0) {
      for (size_t c = 0; c < 3; ++c) v[c] = (v[c] - Q[base + c]) * unsharp + v[c];
    }
    if (colorSigma > 0) {
      double k[3];
      // k is the broad colour difference, source minus deaged. The luma weights sum to 1, so k
      // minus its luma lk has zero luma: v takes on the source's broad colour without a change in
      // brightness.
      for (size_t c = 0; c < 3; ++c) k[c] = CS[base + c] - CD[base + c];
      const double lk = Luma(k[0], k[1], k[2]);
      for (size_t c = 0; c < 3; ++c) v[c] = (k[c] - lk) + v[c];
    }
    const double mt = static_cast<double>(mask[i]) * t;
    for (size_t c = 0; c < 3; ++c) {
      double detail = Clamp((s[base + c] - P[base + c]) * gain, -detailClamp, detailClamp);
      if (protect > 0) detail = protectWeight[i] * detail;
      // mt 0 keeps the source byte and mt 1 gives the adjusted deaged value plus detail; s 100, v
      // + detail 140 and mt 0.25 give 110.
      out[base + c] = ToByte(s[base + c] + ((v[c] + detail) - s[base + c]) * mt);
    }
  }
  return RgbImage(W, H, std::move(out));
}

RgbImage DeageComposite::BoostResidualBand(const RgbImage& deaged, const RgbImage& aligned, int32_t dim,
                                           double younger, double start, double k, double sigma,
                                           IComputeBackend* compute) {
  // g ramps from 0 at younger = start to k at younger = 1: start 0.2, younger 0.6 and k 2 give 0.4
  // / 0.8 * 2 = 1. The max keeps the divisor positive when start is 1 or more.
  const double g = Clamp((younger - start) / std::max(1 - start, 1e-9), 0.0, 1.0) * k;
  // Also true for NaN: no gain, no change.
  if (!(g > 1e-9)) return deaged;
  // Checked only after the gain test, so a zero-gain call with a negative dim still returns deaged
  // unchanged.
  if (dim < 0) throw ArgumentOutOfRangeError("dim must not be negative");
  const size_t n = static_cast<size_t>(dim) * static_cast<size_t>(dim);
  Require(deaged.Bytes().size(), n * 3, "deaged");
  Require(aligned.Bytes().size(), n * 3, "aligned");
  const auto d = deaged.Bytes();
  const auto a = aligned.Bytes();
  std::vector<double> R(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t b = i * 3;
    // Integer differences give a signed residual in -255..255 per channel before the luma weights
    // are applied.
    R[i] = (static_cast<int32_t>(d[b]) - static_cast<int32_t>(a[b])) * 0.299 +
           (static_cast<int32_t>(d[b + 1]) - static_cast<int32_t>(a[b + 1])) * 0.587 +
           (static_cast<int32_t>(d[b + 2]) - static_cast<int32_t>(a[b + 2])) * 0.114;
  }
  const std::vector<double> B = GaussianBlur::Blur(R, dim, dim, 1, sigma, compute);
  Require(B.size(), n, "blurred residual");
  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    // R - B keeps only the part of the residual finer than sigma. The same lift goes to all three
    // channels, so it changes brightness only.
    const double lift = (R[i] - B[i]) * g;
    for (size_t c = 0; c < 3; ++c) out[i * 3 + c] = ToByte(d[i * 3 + c] + lift);
  }
  return RgbImage(dim, dim, std::move(out));
}

}  // namespace Quorvel::Core::Pipeline
