// The confined, parallel processor passes against their plain whole-frame forms, byte for byte (bit for
// bit for the lift map), on random frames and masks: masks in the middle, touching each frame edge, all
// zero, covering the whole frame, and with a stray NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/imaging/Warp.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/PlaneBounds.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "support/RandomPlanes.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using Imaging::PixelRect;
using Imaging::RgbImage;
using Imaging::Warp;
using Maths::Affine2D;
using namespace QuorvelTest;

namespace {

// Frames of 61 x 47: no multiple of any vector width.
constexpr int kW = 61, kH = 47;

// Rectangles outside which the mask is 0: its own bounds grown by a few pixels (clamped), and the frame.
std::vector<PixelRect> Supports(const std::vector<float>& mask) {
  return {NonZeroBounds(mask, kW, kH).Grown(3, kW, kH), PixelRect::Frame(kW, kH)};
}

}  // namespace

TEST(ConfinedPasses, WrinkleFillEqualsTheWholeFrame) {
  struct Params {
    double amount, sigma, cap, floor, ramp, soft, broad, broadK;
  };
  // The defaults (reach beyond this frame), small reaches that leave most of the frame outside, no soft or
  // broad step, a negative amount, and values that must fall back to the whole frame (a zero ramp, an
  // infinite cap).
  const Params params[] = {{1.6, 15, 80, 35, 40, 2.5, 45, 1}, {1.2, 2, 80, 35, 40, 1, 3, 1},
                           {0.7, 1.5, 30, 20, 40, 0, 0, 1},   {-0.8, 2.5, 60, 10, 25, 0, 2, 0.5},
                           {1.0, 2, 80, 35, 0, 1, 2, 1},      {1.0, 2, HUGE_VAL, 35, 40, 1, 2, 1}};
  ScratchPlanes planes = PoisonedPlanes();
  uint32_t seed = 11;
  for (const MaskCase& m : kMasks) {
    const RgbImage img = Noise(kW, kH, seed++);
    const std::vector<float> mask = Mask(m, kW, kH, seed++);
    for (const Params& p : params) {
      const RgbImage want = DeageComposite::ApplyFaceWrinkleFillReference(
          img, mask, p.amount, p.sigma, p.cap, p.floor, p.ramp, p.soft, p.broad, p.broadK);
      const RgbImage got = DeageComposite::ApplyFaceWrinkleFill(
          img, mask, p.amount, p.sigma, p.cap, p.floor, p.ramp, p.soft, p.broad, p.broadK, nullptr, &planes);
      EXPECT_TRUE(SameBytes(got, want)) << m.name << " sigma " << p.sigma << " ramp " << p.ramp;
      // With the mask's support given (around its values, or the whole frame) only that is searched.
      for (const PixelRect& support : Supports(mask)) {
        EXPECT_TRUE(SameBytes(
            DeageComposite::ApplyFaceWrinkleFill(img, mask, p.amount, p.sigma, p.cap, p.floor, p.ramp, p.soft,
                                                 p.broad, p.broadK, nullptr, &planes, &support),
            want))
            << m.name << " support " << support.x0 << "," << support.y0;
      }
      // Without planes of the caller's the pass uses its own.
      EXPECT_TRUE(SameBytes(DeageComposite::ApplyFaceWrinkleFill(img, mask, p.amount, p.sigma, p.cap, p.floor,
                                                                 p.ramp, p.soft, p.broad, p.broadK),
                            want))
          << m.name;
    }
  }
}

TEST(ConfinedPasses, UnsharpEqualsTheWholeFrame) {
  const double params[][2] = {{3, 1.4}, {-1, 3}, {0.5, 0.3}, {2, 0}, {HUGE_VAL, 1.4}};
  ScratchPlanes planes = PoisonedPlanes();
  uint32_t seed = 101;
  for (const MaskCase& m : kMasks) {
    const RgbImage img = Noise(kW, kH, seed++);
    const std::vector<float> mask = Mask(m, kW, kH, seed++);
    for (const auto& p : params) {
      const RgbImage want = DeageComposite::ApplyFaceUnsharpReference(img, mask, p[0], p[1]);
      EXPECT_TRUE(SameBytes(DeageComposite::ApplyFaceUnsharp(img, mask, p[0], p[1], nullptr, &planes), want))
          << m.name << " amount " << p[0] << " sigma " << p[1];
      for (const PixelRect& support : Supports(mask)) {
        EXPECT_TRUE(SameBytes(
            DeageComposite::ApplyFaceUnsharp(img, mask, p[0], p[1], nullptr, &planes, &support), want))
            << m.name << " support " << support.x0 << "," << support.y0;
      }
    }
  }
}

TEST(ConfinedPasses, UnderEyeConcealEqualsTheWholeFrame) {
  struct Params {
    double donorSigma, mapSigma;
    int32_t down;
    double emaWeight;
    int32_t dx, dy;
    int previous;  // 0 none, 1 a map of this frame's size, 2 one of another size
  };
  const Params params[] = {{2.5, 2, 3, 0.5, 2, -1, 1},
                           {8, 6, 10, 0.5, -5, 4, 1},
                           {1.2, 0, 0, 0, 0, 0, 0},
                           {0, 1.5, 60, 0.5, 70, -70, 1},
                           {3, 2, 2, 0.5, 0, 0, 2}};
  ScratchPlanes planes = PoisonedPlanes();
  uint32_t seed = 501;
  for (const MaskCase& m : kMasks) {
    const RgbImage img = Noise(kW, kH, seed++);
    const std::vector<float> mask = Mask(m, kW, kH, seed++);
    for (const Params& p : params) {
      MaskArray previous;
      if (p.previous > 0) {
        const size_t n = p.previous == 1 ? size_t(kW) * kH : 17;
        std::vector<float> prev(n);
        for (float& v : prev) v = float(Next(seed) / 16777216.0 * 0.8);
        previous = std::make_shared<const std::vector<float>>(std::move(prev));
      }
      const auto want = DeageComposite::ApplyUnderEyeConcealReference(img, mask, 1.0, 14, p.donorSigma, 96,
                                                                      20, 40, p.mapSigma, p.down, previous,
                                                                      p.emaWeight, p.dx, p.dy);
      const auto got =
          DeageComposite::ApplyUnderEyeConceal(img, mask, 1.0, 14, p.donorSigma, 96, 20, 40, p.mapSigma,
                                               nullptr, p.down, previous, p.emaWeight, p.dx, p.dy, &planes);
      const std::string what =
          std::string(m.name) + " donor " + std::to_string(p.donorSigma) + " down " + std::to_string(p.down);
      EXPECT_TRUE(SameBytes(got.first, want.first)) << what;
      ASSERT_TRUE(got.second && want.second) << what;
      EXPECT_TRUE(SameBits(*got.second, *want.second)) << what;
      // With nothing to conceal both hand back the previous map itself.
      EXPECT_EQ(got.second == previous, want.second == previous) << what;
      for (const PixelRect& support : Supports(mask)) {
        const auto hinted = DeageComposite::ApplyUnderEyeConceal(img, mask, 1.0, 14, p.donorSigma, 96, 20, 40,
                                                                 p.mapSigma, nullptr, p.down, previous,
                                                                 p.emaWeight, p.dx, p.dy, &planes, &support);
        EXPECT_TRUE(SameBytes(hinted.first, want.first)) << what << " with a support";
        ASSERT_TRUE(hinted.second) << what;
        EXPECT_TRUE(SameBits(*hinted.second, *want.second)) << what << " with a support";
      }
    }
  }
}

TEST(ConfinedPasses, FrameMaskEqualsTheWholeFrameWarp) {
  // The canonical mask goes into the frame through a one-pixel ring of zeros (see WarpMaskToFrame): the
  // plain form samples every frame pixel of that ring-padded image.
  const auto plain = [](const std::vector<float>& mask, int side, const Affine2D& A, int w, int h) {
    const int p = side + 2;
    std::vector<uint8_t> bytes(size_t(p) * p * 3, 0);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const float v = mask[size_t(y) * side + x] * 255.0f;
        const double r = std::nearbyint(double(v));
        const uint8_t q = !(r > 0) ? 0 : (r > 255 ? 255 : uint8_t(r));
        for (int c = 0; c < 3; ++c) bytes[(size_t(y + 1) * p + x + 1) * 3 + c] = q;
      }
    Affine2D shifted = A;
    shifted.a4 += 1;
    shifted.a5 += 1;
    const RgbImage f = Warp::ToFrame(RgbImage(p, p, std::move(bytes)), shifted, w, h);
    std::vector<float> out(size_t(w) * h);
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(f.Bytes()[i * 3]) / 255.0f;
    return out;
  };
  const int side = 29;
  std::vector<float> face(size_t(side) * side), zero(face.size(), 0.0f), ones(face.size(), 1.0f);
  uint32_t seed = 9;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double d = std::hypot(x - 14, y - 12) / 11;
      face[size_t(y) * side + x] = d < 1 ? float((1 - d) * (Next(seed) / 16777216.0)) : 0.0f;
    }
  // Transforms (frame to canonical) that put the face in the middle, across each frame edge, off the
  // frame, rotated, mirrored, and shrunk so that the canonical square covers the whole frame.
  const Affine2D transforms[] = {
      {0.6, 0.0, 0.0, 0.6, -4, -2},   {0.5, 0.1, -0.1, 0.5, 6, -3},  {0.7, 0.0, 0.0, 0.7, -38, -10},
      {0.7, 0.0, 0.0, 0.7, -10, -28}, {0.7, 0.0, 0.0, 0.7, 14, 12},  {0.4, 0.0, 0.0, 0.4, 200, 200},
      {-0.5, 0.2, 0.2, 0.5, 30, -5},  {0.3, 0.05, -0.05, 0.3, 1, 1}, {0.9, -0.4, 0.4, 0.9, -20, 3}};
  const std::vector<float>* masks[] = {&face, &zero, &ones};
  for (const std::vector<float>* m : masks) {
    for (const Affine2D& A : transforms) {
      const std::vector<float> want = plain(*m, side, A, kW, kH);
      EXPECT_TRUE(SameBits(QuorvelPipeline::WarpMaskToFrame(*m, A, kW, kH), want))
          << A.a0 << " " << A.a1 << " " << A.a4 << " " << A.a5;
      // The support it reports holds every value that is not 0.
      PixelRect support{-1, -1, -1, -1};
      EXPECT_TRUE(SameBits(QuorvelPipeline::WarpMaskToFrame(*m, A, kW, kH, nullptr, false, &support), want));
      const PixelRect nonZero = NonZeroBounds(want, kW, kH);
      if (!nonZero.Empty()) {
        EXPECT_TRUE(support.x0 <= nonZero.x0 && support.y0 <= nonZero.y0 && support.x1 >= nonZero.x1 &&
                    support.y1 >= nonZero.y1)
            << A.a0 << " " << A.a1 << " " << A.a4 << " " << A.a5;
      }
    }
  }
}

TEST(ConfinedPasses, BoundsWithinARectangleEqualTheBoundsOfThatPart) {
  // Against the whole-frame search of a copy whose values outside the rectangle are 0.
  const PixelRect rects[] = {PixelRect::Frame(kW, kH), {5, 3, 33, 40}, {-4, 20, 70, 21}, {0, 0, 1, 1}, {}};
  uint32_t seed = 77;
  for (const MaskCase& m : kMasks) {
    const std::vector<float> mask = Mask(m, kW, kH, seed++);
    for (const PixelRect& r : rects) {
      std::vector<float> part(mask.size(), 0.0f);
      const PixelRect in = r.Grown(0, kW, kH);
      for (int y = in.y0; y < in.y1; ++y)
        for (int x = in.x0; x < in.x1; ++x) part[size_t(y) * kW + x] = mask[size_t(y) * kW + x];
      EXPECT_EQ(NonZeroBoundsWithin(mask, kW, kH, r), NonZeroBounds(part, kW, kH)) << m.name;
      EXPECT_EQ(AboveBoundsWithin(mask, kW, kH, 0.3f, r), AboveBounds(part, kW, kH, 0.3f)) << m.name;
    }
  }
}

TEST(ConfinedPasses, WarpWithinARectangleAndItsBounds) {
  const RgbImage canon = Noise(23, 19, 3);
  const Affine2D transforms[] = {
      {0.6, 0.1, -0.1, 0.6, -4, -2}, {-0.5, 0.2, 0.2, 0.5, 30, -5}, {1.3, 0.0, 0.0, 0.2, -10, 1}};
  for (const Affine2D& A : transforms) {
    const RgbImage whole = Warp::ToFrame(canon, A, kW, kH);
    const PixelRect rects[] = {{0, 0, kW, kH}, {3, 5, 20, 9}, {kW - 1, 0, kW, kH}, {}, {-5, -5, 4, 100}};
    for (const PixelRect& r : rects) {
      const RgbImage part = Warp::ToFrameWithin(canon, A, kW, kH, r);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          for (int c = 0; c < 3; ++c) {
            const size_t i = (size_t(y) * kW + x) * 3 + c;
            ASSERT_EQ(part.Bytes()[i], r.Contains(x, y) ? whole.Bytes()[i] : 0) << x << "," << y;
          }
    }
    // Every frame pixel whose canonical point falls in the box lies in the bounds.
    const double u0 = 3.5, v0 = 2, u1 = 9, v1 = 12.25;
    const PixelRect b = Warp::FrameBoundsOf(A, u0, v0, u1, v1, kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const auto [u, v] = A.Apply(x, y);
        if (u >= u0 && u <= u1 && v >= v0 && v <= v1) {
          ASSERT_TRUE(b.Contains(x, y)) << x << "," << y;
        }
      }
  }
  // A transform that cannot be bounded safely gives the whole frame.
  EXPECT_EQ(Warp::FrameBoundsOf({1e-12, 0, 0, 1e-12, 0, 0}, 0, 0, 1, 1, kW, kH), PixelRect::Frame(kW, kH));
  EXPECT_EQ(Warp::FrameBoundsOf({1, 0, 0, 1, std::nan(""), 0}, 0, 0, 1, 1, kW, kH), PixelRect::Frame(kW, kH));
}

TEST(ConfinedPasses, CompositeEqualsThePlainLoop) {
  // out = byte(src + ((deaged - aligned) - bias) * (mask * t)), one pixel after another.
  const auto plain = [](const RgbImage& s, const RgbImage& d, const RgbImage& a, const std::vector<float>& m,
                        const std::vector<double>& bias, double t) {
    std::vector<uint8_t> out(s.Bytes().size());
    for (size_t i = 0; i < m.size(); ++i) {
      const double mt = double(m[i]) * t;
      for (size_t c = 0; c < 3; ++c) {
        const size_t k = i * 3 + c;
        const double v = s.Bytes()[k] + ((int(d.Bytes()[k]) - int(a.Bytes()[k])) - bias[c]) * mt;
        const double r = std::nearbyint(v);
        out[k] = !(r > 0) ? 0 : (r > 255 ? 255 : uint8_t(r));
      }
    }
    return RgbImage(s.Width(), s.Height(), std::move(out));
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> biases[] = {{1.5, -2, 0.25}, {0, nan, 0}, {HUGE_VAL, 0, 0}};
  const double strengths[] = {0.8, -0.0, HUGE_VAL};
  uint32_t seed = 900;
  for (const MaskCase& m : kMasks) {
    const RgbImage src = Noise(kW, kH, seed++), deaged = Noise(kW, kH, seed++),
                   aligned = Noise(kW, kH, seed++);
    const std::vector<float> mask = Mask(m, kW, kH, seed++);
    for (const auto& bias : biases) {
      for (const double t : strengths) {
        EXPECT_TRUE(SameBytes(DeageComposite::Apply(src, deaged, aligned, mask, bias, t),
                              plain(src, deaged, aligned, mask, bias, t)))
            << m.name << " t " << t << " bias " << bias[0] << "," << bias[1];
      }
    }
  }
}

TEST(ConfinedPasses, WarpedCompositeEqualsTheCompositeOfTheWarpedFaces) {
  // Against Apply on the two frame images that ToFrameWithin builds, for rects that bound the mask, leave
  // part of it outside, cover the whole frame or nothing, with finite, NaN and infinite biases and strengths.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> biases[] = {{1.5, -2, 0.25}, {0, nan, 0}, {HUGE_VAL, 0, 0}};
  const double strengths[] = {0.8, -0.0, HUGE_VAL};
  const Affine2D transforms[] = {{0.6, 0.1, -0.1, 0.6, -4, -2}, {-0.5, 0.2, 0.2, 0.5, 30, -5}};
  uint32_t seed = 1300;
  for (const MaskCase& m : kMasks) {
    const RgbImage src = Noise(kW, kH, seed++), face = Noise(29, 29, seed++), aligned = Noise(29, 29, seed++);
    const std::vector<float> mask = Mask(m, kW, kH, seed++);
    const PixelRect rects[] = {
        NonZeroBounds(mask, kW, kH), PixelRect::Frame(kW, kH), {}, {5, 3, 33, 40}, {-4, 20, 70, 21}};
    for (const Affine2D& A : transforms) {
      for (const PixelRect& r : rects) {
        const RgbImage faceF = Warp::ToFrameWithin(face, A, kW, kH, r);
        const RgbImage alignedF = Warp::ToFrameWithin(aligned, A, kW, kH, r);
        for (const auto& bias : biases) {
          for (const double t : strengths) {
            EXPECT_TRUE(SameBytes(DeageComposite::ApplyWarped(src, face, aligned, mask, bias, t, A, r),
                                  DeageComposite::Apply(src, faceF, alignedF, mask, bias, t)))
                << m.name << " t " << t << " bias " << bias[0] << "," << bias[1] << " rect " << r.x0 << ","
                << r.y0 << "-" << r.x1 << "," << r.y1;
          }
        }
      }
    }
  }
  // A transform that gives NaN coordinates fails as the warp does.
  const RgbImage src = Noise(kW, kH, 1), face = Noise(29, 29, 2);
  const std::vector<float> ones(size_t(kW) * kH, 1.0f);
  const Affine2D broken{nan, 0, 0, 1, 0, 0};
  EXPECT_THROW(DeageComposite::ApplyWarped(src, face, face, ones, std::vector<double>{0, 0, 0}, 1, broken,
                                           PixelRect::Frame(kW, kH)),
               ArgumentError);
}

TEST(ConfinedPasses, CappedCompositeEqualsThePlainLoops) {
  // The grid of capH rows from the canonical images, then every frame pixel from the grid, one element
  // after another through the class's own samplers.
  const auto plain = [](const RgbImage& src, const RgbImage& d, const RgbImage& a, int dim,
                        const std::vector<float>& mask, const std::vector<double>& bias, double t,
                        const Affine2D& A, int capH) {
    const int W = src.Width(), H = src.Height();
    const int cw = std::max(1, int(std::nearbyint(double(W) * capH / H)));
    const double ex = double(cw) / W, ey = double(capH) / H;
    const Affine2D g{A.a0 / ex, A.a1 / ex, A.a2 / ey, A.a3 / ey, A.a4, A.a5};
    std::vector<float> grid(size_t(cw) * capH * 3);
    for (int i = 0; i < capH; ++i)
      for (int j = 0; j < cw; ++j) {
        const auto [u, v] = g.Apply(j, i);
        const double m = DeageComposite::SampleMask(mask, dim, u, v) * t;
        for (int k = 0; k < 3; ++k)
          grid[(size_t(i) * cw + j) * 3 + k] =
              float((DeageComposite::SampleChannel(d.Bytes(), dim, u, v, k) -
                     DeageComposite::SampleChannel(a.Bytes(), dim, u, v, k) - bias[k]) *
                    m);
      }
    std::vector<uint8_t> out(src.Bytes().size());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int k = 0; k < 3; ++k) {
          const size_t i = (size_t(y) * W + x) * 3 + k;
          const double v = src.Bytes()[i] + DeageComposite::SampleDelta(grid, cw, capH, (x + 0.5) * ex - 0.5,
                                                                        (y + 0.5) * ey - 0.5, k);
          const double r = std::nearbyint(v);
          out[i] = !(r > 0) ? 0 : (r > 255 ? 255 : uint8_t(r));
        }
    return RgbImage(W, H, std::move(out));
  };
  const int dim = 24;
  const RgbImage deaged = Noise(dim, dim, 71), aligned = Noise(dim, dim, 72);
  std::vector<float> mask(size_t(dim) * dim);
  uint32_t seed = 73;
  for (float& v : mask) v = float(Next(seed) / 16777216.0);
  const std::vector<double> bias{1.5, -2, 0.25};
  struct Case {
    int W, H, capH;
    Affine2D A;
  };
  const Case cases[] = {{61, 47, 29, {0.4, 0.02, -0.03, 0.45, -3, 1}},
                        {97, 131, 50, {0.3, 0.0, 0.0, 0.3, -6, -10}},
                        {5, 2, 1, {3, 0.1, 0.2, 4, 1, 1}}};
  for (const Case& c : cases) {
    const RgbImage src = Noise(c.W, c.H, uint32_t(c.W));
    const RgbImage want = plain(src, deaged, aligned, dim, mask, bias, 0.8, c.A, c.capH);
    EXPECT_TRUE(
        SameBytes(DeageComposite::ApplyCapped(src, deaged, aligned, dim, mask, bias, 0.8, c.A, c.capH), want))
        << c.W << "x" << c.H;
  }
}

TEST(ConfinedPasses, ByteBlurEqualsItsPlainLoops) {
  // Radius floor of 1 (sigma 0.2), small and wide radii, one beyond the image; widths of one pixel, odd
  // widths and one wider than a vector block.
  struct Case {
    int w, h;
    double sigma;
  };
  const Case cases[] = {{61, 47, 0.2}, {61, 47, 1.4}, {61, 47, 8}, {1, 5, 2}, {7, 1, 40}, {130, 3, 3.3}};
  for (const Case& c : cases) {
    const RgbImage img = Noise(c.w, c.h, uint32_t(c.w * 7 + c.h));
    EXPECT_TRUE(SameBits(DeageComposite::Blur(img.Bytes(), c.w, c.h, c.sigma),
                         DeageComposite::BlurReference(img.Bytes(), c.w, c.h, c.sigma)))
        << c.w << "x" << c.h << " sigma " << c.sigma;
  }
}
