// Compositing modes that blur on the processor only: low-pass residual, frequency swap (one and two
// bands) and the smooth brightness gain.
#include <algorithm>

#include "core/errors/Exceptions.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/DeageComposite.h"

namespace Quorvel::Core::Pipeline {

using namespace CompositeMath;
using Imaging::RgbImage;

namespace {

// Checks the frame-space inputs of a mode and returns the pixel count.
size_t CheckFrameInputs(const RgbImage& src, const RgbImage& deaged, std::span<const float> mask) {
  // The pixel count comes from src's dimensions; deaged must hold three bytes and mask one value
  // per pixel of it.
  const size_t n = static_cast<size_t>(src.Width()) * static_cast<size_t>(src.Height());
  Require(deaged.Bytes().size(), n * 3, "deaged");
  Require(mask.size(), n, "mask");
  return n;
}

// Overload for the float planes that Blur returns, with the same weights as the byte lumas.
double LumaAt(std::span<const float> plane, size_t base) {
  return Luma(plane[base], plane[base + 1], plane[base + 2]);
}

// Steps shared by both frequency swaps: the optional colour lock on the mixed colour e, then the masked
// move from the source towards it.
void LockAndBlend(std::span<const uint8_t> s, size_t base, double (&e)[3], double mt, bool lock, double df,
                  uint8_t* out) {
  // The colour lock keeps the source's colour and takes only the brightness of e: m is the luma
  // ratio of e to the source, and every source channel is scaled by it.
  if (lock) {
    const double ls = Luma(s[base], s[base + 1], s[base + 2]);
    // A source luma of 0.001 or less gives m = 1, so e becomes the source pixel itself.
    double m = ls > 0.001 ? Luma(e[0], e[1], e[2]) / ls : 1.0;
    // The dark floor stops the lock from darkening bright pixels; at source luma 210 or more m is
    // at least 1.
    m = std::max(m, DeageComposite::DarkFloor(ls, df));
    for (size_t c = 0; c < 3; ++c) e[c] = s[base + c] * m;
  }
  // mt 0 leaves the source byte; mt 1 writes e, rounded and clamped by ToByte.
  for (size_t c = 0; c < 3; ++c) out[base + c] = ToByte(s[base + c] + (e[c] - s[base + c]) * mt);
}

// The planes both two-band modes start from: the generator's coarse band and the source's coarse and fine
// bands.
struct TwoBandPlanes {
  // gC is the deaged image blurred at the coarse sigma, sC the source at the coarse sigma and sF
  // the source at the fine sigma. The deaged image's fine band is never needed.
  std::vector<float> gC, sC, sF;
};

TwoBandPlanes BlurTwoBands(std::span<const uint8_t> deaged, std::span<const uint8_t> s, int32_t W, int32_t H,
                           double sigmaCoarse, double sigmaFine) {
  return {DeageComposite::Blur(deaged, W, H, sigmaCoarse), DeageComposite::Blur(s, W, H, sigmaCoarse),
          DeageComposite::Blur(s, W, H, sigmaFine)};
}

}  // namespace

// tt ramps from 0 at luma 130 to 1 at luma 210, so the floor runs from df up to 1. Example: luma
// 170 and df 0.6 give tt 0.5 and a floor of 0.4 * 0.5 + 0.6 = 0.8.
double DeageComposite::DarkFloor(double srcLuma, double df) {
  const double tt = Clamp((srcLuma - 130) / 80, 0.0, 1.0);
  return (1 - df) * tt + df;
}

// Adds the blurred deaged-minus-aligned residual, less a per-channel bias, to the source by mask *
// t. The blur runs as two separable passes over float planes, with edge pixels repeated.
RgbImage DeageComposite::ApplyLowpass(const RgbImage& src, const RgbImage& deaged, const RgbImage& aligned,
                                      std::span<const float> mask, std::span<const double> bias, double t,
                                      double sigma) {
  const int32_t W = src.Width();
  const int32_t H = src.Height();
  const size_t n = CheckFrameInputs(src, deaged, mask);
  Require(aligned.Bytes().size(), n * 3, "aligned");
  Require(bias.size(), 3, "bias");
  // The kernel is read as 2r + 1 taps centred on index r.
  const std::vector<double> k = Gauss1D(sigma);
  const auto r = static_cast<int32_t>(k.size() / 2);
  const auto d = deaged.Bytes();
  const auto a = aligned.Bytes();

  std::vector<float> res(n * 3);
  for (size_t i = 0; i < n * 3; ++i) {
    const int32_t diff = static_cast<int32_t>(d[i]) - static_cast<int32_t>(a[i]);
    // bias holds one value per channel, picked by i % 3 from the interleaved index.
    res[i] = static_cast<float>(diff - bias[i % 3]);
  }
  std::vector<float> tmp(n * 3);
  for (int32_t y = 0; y < H; ++y) {
    const size_t row = static_cast<size_t>(y) * W;
    for (int32_t x = 0; x < W; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        double acc = 0;
        for (int32_t j = -r; j <= r; ++j) {
          // Taps past the frame edge read the edge pixel again.
          const int32_t xx = std::clamp(x + j, 0, W - 1);
          acc = static_cast<double>(res[(row + xx) * 3 + c]) * k[static_cast<size_t>(j + r)] + acc;
        }
        tmp[(row + x) * 3 + c] = static_cast<float>(acc);
      }
    }
  }
  // The vertical pass reads tmp and writes back into res, which the horizontal pass has finished
  // with.
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        double acc = 0;
        for (int32_t j = -r; j <= r; ++j) {
          const int32_t yy = std::clamp(y + j, 0, H - 1);
          acc = static_cast<double>(tmp[(static_cast<size_t>(yy) * W + x) * 3 + c]) *
                    k[static_cast<size_t>(j + r)] +
                acc;
        }
        res[(static_cast<size_t>(y) * W + x) * 3 + c] = static_cast<float>(acc);
      }
    }
  }

  const auto s = src.Bytes();
  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const double mt = static_cast<double>(mask[i]) * t;
    // The residual is signed, so this step can darken as well as brighten.
    for (size_t c = 0; c < 3; ++c) out[i * 3 + c] = ToByte(s[i * 3 + c] + mt * res[i * 3 + c]);
  }
  return RgbImage(W, H, std::move(out));
}

// Swaps frequency bands: the deaged low band, brightness-corrected by A, plus the source's clamped
// detail finer than sigma, then the optional lock and the masked blend.
RgbImage DeageComposite::ApplyFreqSwap(const RgbImage& src, const RgbImage& deaged,
                                       std::span<const float> mask, double t, double sigma, double clamp,
                                       double gain, bool lock, double df) {
  const int32_t W = src.Width();
  const int32_t H = src.Height();
  const size_t n = CheckFrameInputs(src, deaged, mask);
  const auto s = src.Bytes();
  const std::vector<float> gL = Blur(deaged.Bytes(), W, H, sigma);
  const std::vector<float> sL = Blur(s, W, H, sigma);
  // The 3 * sigma band measures broad brightness for the correction A.
  const std::vector<float> gB = Blur(deaged.Bytes(), W, H, 3 * sigma);
  const std::vector<float> sB = Blur(s, W, H, 3 * sigma);
  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const size_t base = i * 3;
    const double lgB = LumaAt(gB, base);
    // A scales the deaged low band: gain 1 gives A = 1 and keeps the deaged brightness, gain 0
    // gives lsB / lgB and matches the source. Example: gain 0.5, lgB 100, lsB 80 gives 20 * -0.5 /
    // 100 + 1 = 0.9.
    const double A = lgB > 0.001 ? (lgB - LumaAt(sB, base)) * (gain - 1) / lgB + 1 : 1.0;
    double e[3];
    for (size_t c = 0; c < 3; ++c) {
      // The source detail s - sL is clamped to plus or minus clamp, so strong edges cannot add
      // more than that.
      e[c] = gL[base + c] * A + Clamp(s[base + c] - static_cast<double>(sL[base + c]), -clamp, clamp);
    }
    LockAndBlend(s, base, e, static_cast<double>(mask[i]) * t, lock, df, out.data());
  }
  return RgbImage(W, H, std::move(out));
}

// Like the one-band swap, but e stacks three bands: the deaged coarse band, the source's mid band
// (fine blur minus coarse blur) clamped by clampMid, and the source's finest detail (bytes minus
// fine blur) clamped by clampFine.
RgbImage DeageComposite::ApplyFreqSwapTwoBand(const RgbImage& src, const RgbImage& deaged,
                                              std::span<const float> mask, double t, double sigmaCoarse,
                                              double sigmaFine, double clampMid, double clampFine, bool lock,
                                              double df) {
  const int32_t W = src.Width();
  const int32_t H = src.Height();
  const size_t n = CheckFrameInputs(src, deaged, mask);
  const auto s = src.Bytes();
  const auto [gC, sC, sF] = BlurTwoBands(deaged.Bytes(), s, W, H, sigmaCoarse, sigmaFine);
  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const size_t base = i * 3;
    double e[3];
    for (size_t c = 0; c < 3; ++c) {
      const double fine = static_cast<double>(sF[base + c]);
      e[c] = (gC[base + c] + Clamp(fine - sC[base + c], -clampMid, clampMid)) +
             Clamp(s[base + c] - fine, -clampFine, clampFine);
    }
    LockAndBlend(s, base, e, static_cast<double>(mask[i]) * t, lock, df, out.data());
  }
  return RgbImage(W, H, std::move(out));
}

// Builds the deaged coarse band plus the clamped source mid band, and uses only its luma ratio to
// the source's fine band as a brightness gain on the source pixel, with the dark floor and mask *
// t weighting as in the model gain.
RgbImage DeageComposite::ApplyDeageSmoothGain(const RgbImage& src, const RgbImage& deaged,
                                              std::span<const float> mask, double t, double sigmaCoarse,
                                              double sigmaFine, double clampMid, double df) {
  const int32_t W = src.Width();
  const int32_t H = src.Height();
  const size_t n = CheckFrameInputs(src, deaged, mask);
  const auto s = src.Bytes();
  const auto [gC, sC, sF] = BlurTwoBands(deaged.Bytes(), s, W, H, sigmaCoarse, sigmaFine);
  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const size_t base = i * 3;
    double v[3];
    for (size_t c = 0; c < 3; ++c) {
      const double mid = Clamp(static_cast<double>(sF[base + c]) - sC[base + c], -clampMid, clampMid);
      v[c] = gC[base + c] + mid;
    }
    const double lsF = LumaAt(sF, base);
    // A fine-band luma of 0.001 or less gives G = 1, so the pixel keeps its brightness unless the
    // dark floor raises it.
    const double G = lsF > 0.001 ? Luma(v[0], v[1], v[2]) / lsF : 1.0;
    const double ls = Luma(s[base], s[base + 1], s[base + 2]);
    const double M = (static_cast<double>(mask[i]) * t) * (std::max(G, DarkFloor(ls, df)) - 1) + 1;
    for (size_t c = 0; c < 3; ++c) out[base + c] = ToByte(s[base + c] * M);
  }
  return RgbImage(W, H, std::move(out));
}

}  // namespace Quorvel::Core::Pipeline
