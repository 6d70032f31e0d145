#include "core/pipeline/Retouch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/pipeline/CompositeMath.h"
#include "support/FakeBackends.h"
#include "support/Images.h"
#include "support/RandomPlanes.h"

using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::ArgumentError;
using Quorvel::Core::IndexOutOfRangeError;
using Quorvel::Core::Imaging::RgbImage;
using QuorvelTest::FakeComputeBackend;
using QuorvelTest::SolidImage;

namespace {

RgbImage Pattern(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 37) % 251);
  return RgbImage(w, h, std::move(px));
}

std::vector<float> Mask(int n, float v) {
  return std::vector<float>(size_t(n) * n, v);
}

std::vector<uint8_t> BytesOf(const RgbImage& img) {
  return {img.Bytes().begin(), img.Bytes().end()};
}

// A backend whose blur is the processor's plain blur of the floats it is given, returned as floats: a
// deterministic stand-in for the GPU whose whole-frame result is known.
class FloatBlurBackend : public FakeComputeBackend {
 public:
  std::vector<float> GaussianBlur(std::span<const float> src, int32_t width, int32_t height, int32_t channels,
                                  double sigma) override {
    calls.push_back({"GaussianBlur", {double(width), double(height), double(channels), sigma}});
    const std::vector<double> in(src.begin(), src.end());
    const std::vector<double> out =
        Quorvel::Core::Imaging::GaussianBlur::BlurReference(in, width, height, channels, sigma);
    return {out.begin(), out.end()};
  }
};

// Skin smoothing of the whole frame with FloatBlurBackend, step by step as the operation is defined.
RgbImage WholeFrameWithFloatBlur(const RgbImage& img, const std::vector<float>& mask, int n, double k) {
  const int W = img.Width(), H = img.Height();
  std::vector<double> f(img.Bytes().size());
  for (size_t i = 0; i < f.size(); ++i) f[i] = img.Bytes()[i] / 255.0;
  FloatBlurBackend gpu;
  const auto blur = [&](double sigma) {
    const std::vector<float> floats(f.begin(), f.end());
    const std::vector<float> out = gpu.GaussianBlur(floats, W, H, 3, sigma);
    return std::vector<double>(out.begin(), out.end());
  };
  const std::vector<double> fine = blur(std::max(W / 500.0, 0.5));
  const std::vector<double> base =
      W / 40.0 > 12 ? Retouch::BaseBlurFastReference(f, W, H, 3, W / 40.0) : blur(W / 40.0);
  std::vector<uint8_t> out(f.size());
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const double s = Retouch::SampleMaskUv(mask, n, (x + 0.5) / W, (y + 0.5) / H) * k;
      for (size_t i = (size_t(y) * W + x) * 3, c = 0; c < 3; ++i, ++c) {
        out[i] = CompositeMath::ToByte(255 * CompositeMath::Clamp(f[i] - s * (fine[i] - base[i]), 0.0, 1.0));
      }
    }
  }
  return RgbImage(W, H, std::move(out));
}

}  // namespace

TEST(Retouch, NothingToRemoveGivesTheInputBytes) {
  const RgbImage img = Pattern(40, 30);
  const auto ones = Mask(16, 1), zeros = Mask(16, 0);
  struct Case {
    const char* name;
    const std::vector<float>* mask;
    double k;
  };
  const Case cases[] = {{"k = 0", &ones, 0},
                        {"negative k", &ones, -0.5},
                        {"mask of zeros", &zeros, 0.7},
                        {"zeros, full k", &zeros, 1}};
  for (const auto& c : cases) {
    const RgbImage out = Retouch::Apply(img, *c.mask, 16, c.k);
    EXPECT_EQ(BytesOf(out), BytesOf(img)) << c.name;
    EXPECT_FALSE(out.SameAs(img)) << c.name << ": a new image";
  }
}

TEST(Retouch, RemovesTheBandScaledByMaskAndStrength) {
  // A scripted backend gives the two blurs (fine first, then base) so that the removed band is known:
  // value = f - m*k*(fine - base), clamped, then made a byte.
  struct Case {
    const char* name;
    float fine, base, mask;
    double k;
    uint8_t in, want;
  };
  const Case cases[] = {
      {"band of 0.4 at 70 %", 0.4f, 0, 1, 0.7, 200, 129},    // 200 - 71.4
      {"band of 1 at 60 %", 1, 0, 1, 0.6, 230, 77},          // 230 - 153
      {"clamped below", 1, 0, 1, 0.7, 100, 0},               // 100 - 178.5
      {"clamped above", 0, 1, 1, 0.7, 200, 255},             // 200 + 178.5
      {"half mask", 1, 0, 0.5, 0.7, 200, 111},               // 200 - 89.25
      {"negative band lifts", 0.2f, 0.6f, 1, 0.5, 50, 101},  // 50 + 0.2*255 = 101
  };
  for (const auto& c : cases) {
    FakeComputeBackend gpu;
    gpu.floatsResult = [&](const std::string&, size_t n) {
      return std::vector<float>(n, gpu.Count("GaussianBlur") == 1 ? c.fine : c.base);
    };
    const RgbImage img = SolidImage(8, 6, c.in, c.in, c.in);
    const RgbImage out = Retouch::Apply(img, Mask(4, c.mask), 4, c.k, &gpu);
    EXPECT_EQ(BytesOf(out), std::vector<uint8_t>(8 * 6 * 3, c.want)) << c.name;
  }
}

TEST(Retouch, BlurSigmasFollowTheWidthAlone) {
  // Fine sigma max(W/500, 0.5); base sigma W/40 on the backend up to 480 pixels wide, on the processor
  // above.
  struct Case {
    int w, h;
    std::vector<double> gpuSigmas;
  };
  const Case cases[] = {
      {200, 4, {0.5, 5}}, {300, 2, {0.6, 7.5}}, {480, 2, {0.96, 12}}, {481, 2, {0.962}}, {1280, 2, {2.56}},
  };
  for (const auto& c : cases) {
    FakeComputeBackend gpu;
    const RgbImage img = Pattern(c.w, c.h);
    Retouch::Apply(img, Mask(4, 1), 4, 0.5, &gpu);
    ASSERT_EQ(gpu.calls.size(), c.gpuSigmas.size()) << c.w;
    for (size_t i = 0; i < c.gpuSigmas.size(); ++i) {
      EXPECT_EQ(gpu.calls[i].op, "GaussianBlur");
      EXPECT_EQ(gpu.calls[i].args[0], c.w);
      EXPECT_EQ(gpu.calls[i].args[2], 3);
      EXPECT_DOUBLE_EQ(gpu.calls[i].args[3], c.gpuSigmas[i]) << c.w << " call " << i;
    }
  }
}

TEST(Retouch, WideFramesSmoothOnTheProcessorToo) {
  // A flat image has no band to remove on either side of the 480-pixel switch.
  for (int w : {480, 481, 640}) {
    const RgbImage flat = SolidImage(w, 20, 90, 120, 150);
    EXPECT_EQ(BytesOf(Retouch::Apply(flat, Mask(8, 1), 8, 0.7)), BytesOf(flat)) << w;
  }
  // Blocks of 16 pixels are coarse for the fine blur and fine for the base blur: with the full mask 70 %
  // of their contrast goes.
  std::vector<uint8_t> px(size_t(640) * 48 * 3);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 640; ++x)
      for (int c = 0; c < 3; ++c) px[(size_t(y) * 640 + x) * 3 + c] = ((x / 16 + y / 16) % 2) ? 200 : 60;
  const RgbImage checker(640, 48, std::move(px));
  const RgbImage out = Retouch::Apply(checker, Mask(8, 1), 8, 0.7);
  // Measured at the block centres; the block edges are the finest detail, which stays.
  int lo = 255, hi = 0;
  for (int y = 8; y < 48; y += 16) {
    for (int x = 8; x < 640; x += 16) {
      const int v = out.Bytes()[(size_t(y) * 640 + x) * 3];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  EXPECT_LT(hi - lo, 70);  // 140 before
}

TEST(Retouch, WithABackendEqualsTheWholeFrame) {
  // The backend blurs only the mask's reach and its result is read in the output rows; every byte must
  // be the whole frame's, with masks in the middle, at each edge, all zero, everywhere and with a NaN, on
  // frames with the full base blur and with the grid.
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{61, 47}, {487, 29}, {520, 70}};
  uint32_t seed = 11;
  QuorvelTest::ScratchPlanes planes = QuorvelTest::PoisonedPlanes();
  for (const Size z : sizes) {
    for (const QuorvelTest::MaskCase& m : QuorvelTest::kMasks) {
      const RgbImage img = QuorvelTest::Noise(z.w, z.h, seed++);
      const int n = 23;
      const std::vector<float> mask = QuorvelTest::Mask(m, n, n, seed++);
      for (const double k : {0.35, 1.0, 4.0}) {
        FloatBlurBackend gpu;
        EXPECT_TRUE(QuorvelTest::SameBytes(Retouch::Apply(img, mask, n, k, &gpu, &planes),
                                           WholeFrameWithFloatBlur(img, mask, n, k)))
            << z.w << "x" << z.h << " " << m.name << " k " << k;
      }
    }
  }
}

TEST(Retouch, BaseBlurFastMeansOverCellsThenUpsamples) {
  // 16 x 8, one channel: a grid of 2 x 1 cells (fewer than 16 rows give one grid row); left half 0, right
  // half 1, so the cell means are 0 and 1. Sigma 0 leaves the grid unblurred; the upsampling puts output
  // column x at gx = (x + 0.5)/8 - 0.5 between the two cells.
  std::vector<double> src(16 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) src[size_t(y) * 16 + x] = 1;
  const std::vector<double> out = Retouch::BaseBlurFast(src, 16, 8, 1, 0);
  ASSERT_EQ(out.size(), src.size());
  const double want[16] = {0,      0,      0,      0,      0.0625, 0.1875, 0.3125, 0.4375,
                           0.5625, 0.6875, 0.8125, 0.9375, 1,      1,      1,      1};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_DOUBLE_EQ(out[size_t(y) * 16 + x], want[x]) << x << "," << y;

  // Uneven cells: 20 columns in 2 cells of 10, means of a ramp 0..19 are 4.5 and 14.5.
  std::vector<double> ramp(20);
  for (int x = 0; x < 20; ++x) ramp[x] = x;
  const std::vector<double> r = Retouch::BaseBlurFast(ramp, 20, 1, 1, 0);
  EXPECT_DOUBLE_EQ(r[0], 4.5);
  EXPECT_DOUBLE_EQ(r[19], 14.5);
  EXPECT_DOUBLE_EQ(r[10], 4.5 + 10 * (10.5 / 10 - 0.5));  // gx = 0.55
}

TEST(Retouch, BaseBlurFastKeepsAConstantAndRefusesShortData) {
  const std::vector<double> flat(size_t(64) * 40 * 3, 0.25);
  for (double v : Retouch::BaseBlurFast(flat, 64, 40, 3, 16)) ASSERT_NEAR(v, 0.25, 1e-15);
  EXPECT_THROW(Retouch::BaseBlurFast(std::vector<double>(10), 4, 4, 1, 2), ArgumentError);
  EXPECT_TRUE(Retouch::BaseBlurFast({}, 0, 5, 3, 2).empty());
}

TEST(Retouch, SampleMaskUvIsBilinearWithClampedTaps) {
  const std::vector<float> m = {0, 1, 2, 3};  // 2 x 2
  struct Case {
    double u, v, want;
  };
  const Case cases[] = {
      {0.25, 0.25, 0},   // centre of cell (0, 0)
      {0.75, 0.75, 3},   // centre of cell (1, 1)
      {0.5, 0.25, 0.5},  // between the two top cells
      {0.5, 0.5, 1.5},   // the middle
      {0, 0, 0},         // taps clamped at the edge
      {1, 0.25, 1},      // right edge: both taps clamped to column 1
      {-3, 0.75, 2},     // far outside
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(Retouch::SampleMaskUv(m, 2, c.u, c.v), c.want) << c.u << "," << c.v;
  EXPECT_TRUE(std::isnan(Retouch::SampleMaskUv(m, 2, std::nan(""), 0.25))) << "NaN passes, never as an index";
  EXPECT_THROW(Retouch::SampleMaskUv(m, 0, 0.5, 0.5), ArgumentError);
  EXPECT_THROW(Retouch::SampleMaskUv(m, 3, 0.5, 0.5), IndexOutOfRangeError);
  EXPECT_THROW(Retouch::Apply(Pattern(4, 4), m, 3, 0.5), IndexOutOfRangeError);
}
