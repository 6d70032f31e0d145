#include "core/pipeline/DeageComposite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>

#include "core/errors/Exceptions.h"
#include "support/FakeBackends.h"
#include "support/Images.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using Imaging::RgbImage;
using Maths::Affine2D;
using QuorvelTest::FakeComputeBackend;
using QuorvelTest::ScopedSettings;

namespace {

RgbImage Constant(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  return QuorvelTest::SolidImage(w, h, r, g, b);
}

RgbImage Gray(int w, int h, uint8_t v) {
  return Constant(w, h, v, v, v);
}

// Expected face-mask value at pixel (x, y) for side dim and scale s.
double MaskValue(int dim, double s, int x, int y) {
  const double d = std::hypot(x - 0.5 * dim, y - 0.46 * dim);
  const double r0 = 0.3 * dim * s, r1 = 0.48 * dim * s;
  return std::clamp((r1 - d) / (r1 - r0), 0.0, 1.0);
}

}  // namespace

// --- FaceMask ---

TEST(FaceMask, RadiiForDim256) {
  ScopedSettings env;
  const MaskArray m = DeageComposite::FaceMask(256);
  ASSERT_EQ(m->size(), 256u * 256u);
  auto at = [&](int x, int y) { return (*m)[size_t(y) * 256 + x]; };
  // Centre (128, 117.76): 1 within 76.8 pixels, 0 from 122.88 on, linear between.
  EXPECT_EQ(at(128, 118), 1.0f);
  EXPECT_EQ(at(128 + 76, 118), 1.0f);  // 76.0004 from the centre
  EXPECT_FLOAT_EQ(at(128 + 77, 118), float((122.88 - std::hypot(77, 0.24)) / 46.08));
  EXPECT_NEAR(at(128, 218), 0.5, 0.01);  // 100.24 from the centre
  EXPECT_FLOAT_EQ(at(128, 218), float((122.88 - 100.24) / 46.08));
  EXPECT_FLOAT_EQ(at(128, 240), float((122.88 - 122.24) / 46.08));
  EXPECT_EQ(at(128, 241), 0.0f);
  EXPECT_EQ(at(0, 0), 0.0f);
  // The top row is not 0 above the centre: the border the samplers must not smear.
  EXPECT_FLOAT_EQ(at(128, 0), float((122.88 - 117.76) / 46.08));
  for (int y = 0; y < 256; y += 5) {
    for (int x = 0; x < 256; x += 3)
      ASSERT_FLOAT_EQ(at(x, y), float(MaskValue(256, 1.0, x, y))) << x << "," << y;
  }
}

TEST(FaceMask, CachedPerSizeAndSharedAfterTheSettingChanges) {
  ScopedSettings env;
  const MaskArray a = DeageComposite::FaceMask(61);
  env.Set("QUORVEL_DEAGE_MASK", "0.5");
  const MaskArray b = DeageComposite::FaceMask(61);
  EXPECT_EQ(a.get(), b.get());
  // A new size is computed with the setting in force then.
  const MaskArray c = DeageComposite::FaceMask(62);
  EXPECT_NE(c.get(), a.get());
  EXPECT_FLOAT_EQ((*c)[size_t(40) * 62 + 31], float(MaskValue(62, 0.5, 31, 40)));
  EXPECT_NE(MaskValue(62, 0.5, 31, 40), MaskValue(62, 1.0, 31, 40));
}

TEST(FaceMask, UnusableScaleGivesOne) {
  int dim = 63;
  for (const char* value : {"0", "-1", "abc", ""}) {
    ScopedSettings env({{"QUORVEL_DEAGE_MASK", value}});
    const MaskArray m = DeageComposite::FaceMask(dim);
    for (int y = 0; y < dim; ++y) {
      for (int x = 0; x < dim; ++x) {
        ASSERT_FLOAT_EQ((*m)[size_t(y) * dim + x], float(MaskValue(dim, 1.0, x, y))) << value;
      }
    }
    ++dim;
  }
}

TEST(FaceMask, ConcurrentFirstUseHandsOutLiveEqualArrays) {
  ScopedSettings env;
  constexpr int kThreads = 8;
  std::vector<MaskArray> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&got, i] {
      for (int dim = 200; dim < 210; ++dim) got[i] = DeageComposite::FaceMask(dim);
    });
  }
  for (auto& t : threads) t.join();
  // Whichever store won, every array handed out is alive and equal in content.
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(*got[i], *got[0]);
  EXPECT_EQ(*DeageComposite::FaceMask(209), *got[0]);
}

// --- Bias ---

TEST(Bias, AveragesTheCentralSquareOnly) {
  const int dim = 256;
  const RgbImage aligned = Constant(dim, dim, 100, 100, 100);
  EXPECT_EQ(DeageComposite::Bias(aligned, aligned, dim), (std::vector<double>{0, 0, 0}));

  std::vector<uint8_t> d(size_t(dim) * dim * 3);
  for (int y = 0; y < dim; ++y) {
    for (int x = 0; x < dim; ++x) {
      const bool inside = y >= 64 && y <= 191 && x >= 64 && x <= 191;
      uint8_t* p = &d[(size_t(y) * dim + x) * 3];
      // Inside: R +4 on even rows, +2 on odd rows; G -3; B +1 in the left half of the square only.
      p[0] = inside ? uint8_t(100 + (y % 2 ? 2 : 4)) : 250;
      p[1] = inside ? 97 : 0;
      p[2] = inside ? uint8_t(x < 128 ? 101 : 100) : 7;
    }
  }
  const auto bias = DeageComposite::Bias(RgbImage(dim, dim, d), aligned, dim);
  ASSERT_EQ(bias.size(), 3u);
  EXPECT_DOUBLE_EQ(bias[0], 3.0);
  EXPECT_DOUBLE_EQ(bias[1], -3.0);
  EXPECT_DOUBLE_EQ(bias[2], 0.5);
}

TEST(Bias, ShortImagesFail) {
  EXPECT_THROW(DeageComposite::Bias(Gray(8, 8, 1), Gray(8, 8, 1), 9), IndexOutOfRangeError);
}

// --- Apply ---

TEST(Apply, ClosedFormOnConstantImages) {
  const RgbImage src = Gray(5, 4, 100);
  const RgbImage deaged = Constant(5, 4, 150, 150, 140);
  const RgbImage aligned = Gray(5, 4, 130);
  const std::vector<float> mask(20, 0.5f);
  const std::vector<double> bias{5, -5, 0};
  const RgbImage out = DeageComposite::Apply(src, deaged, aligned, mask, bias, 0.8);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(out.Bytes()[i * 3], 106);      // 100 + (20 - 5) * 0.4
    EXPECT_EQ(out.Bytes()[i * 3 + 1], 110);  // 100 + 25 * 0.4
    EXPECT_EQ(out.Bytes()[i * 3 + 2], 104);  // 100 + 10 * 0.4
  }
}

TEST(Apply, RoundsHalfToEvenAndClamps) {
  const RgbImage src(4, 1, std::vector<uint8_t>{100, 101, 250, 101, 3, 0, 0, 0, 0, 0, 0, 0});
  const RgbImage deaged(4, 1, std::vector<uint8_t>{1, 1, 20, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  const RgbImage aligned(4, 1, std::vector<uint8_t>{0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0});
  const std::vector<float> mask(4, 1.0f);
  const RgbImage out = DeageComposite::Apply(src, deaged, aligned, mask, std::vector<double>{0, 0, 0.5}, 0.5);
  // 100.5 -> 100, 101.5 -> 102, 250 + 9.75 -> 255, 101 + 0.5 -> 102 (odd half up), 3 - 5 -> 0.
  EXPECT_EQ(out.Bytes()[0], 100);
  EXPECT_EQ(out.Bytes()[1], 102);
  EXPECT_EQ(out.Bytes()[2], 255);
  EXPECT_EQ(out.Bytes()[3], 102);
  EXPECT_EQ(out.Bytes()[4], 0);
}

TEST(Apply, NothingToAddGivesANewEqualImage) {
  const RgbImage src = Constant(3, 2, 10, 20, 30);
  const RgbImage deaged = Gray(3, 2, 200);
  const std::vector<float> mask(6, 1.0f), zero(6, 0.0f);
  const std::vector<double> bias{1, 2, 3}, noBias{0, 0, 0};
  for (const RgbImage& out : {DeageComposite::Apply(src, deaged, Gray(3, 2, 0), mask, bias, 0.0),
                              DeageComposite::Apply(src, deaged, Gray(3, 2, 0), zero, bias, 1.0),
                              DeageComposite::Apply(src, deaged, deaged, mask, noBias, 1.0)}) {
    EXPECT_FALSE(out.SameAs(src));
    EXPECT_TRUE(std::equal(out.Bytes().begin(), out.Bytes().end(), src.Bytes().begin()));
  }
}

TEST(Apply, ShortInputsFail) {
  const RgbImage src = Gray(3, 2, 10);
  const std::vector<float> mask(6, 1.0f), shortMask(5, 1.0f);
  EXPECT_THROW(DeageComposite::Apply(src, src, src, shortMask, std::vector<double>{0, 0, 0}, 1),
               IndexOutOfRangeError);
  EXPECT_THROW(DeageComposite::Apply(src, src, src, mask, std::vector<double>{0, 0}, 1),
               IndexOutOfRangeError);
  EXPECT_THROW(DeageComposite::Apply(src, Gray(2, 2, 1), src, mask, std::vector<double>{0, 0, 0}, 1),
               IndexOutOfRangeError);
}

TEST(Apply, BackendBranchHandsOverAndLetsItsErrorPass) {
  const RgbImage src = Gray(3, 2, 10);
  const std::vector<float> mask(6, 1.0f);
  FakeComputeBackend fake;
  const RgbImage out = DeageComposite::Apply(src, src, src, mask, std::vector<double>{1, 2, 3}, 0.25, &fake);
  ASSERT_EQ(fake.Count("DeageComposite"), 1u);
  EXPECT_EQ(fake.calls[0].args, (std::vector<double>{3, 2, 1, 2, 3, 0.25}));
  EXPECT_EQ(out.Width(), 3);

  struct Refusing : FakeComputeBackend {
    std::vector<uint8_t> DeageComposite(const PixelArray&, const PixelArray&, const PixelArray&,
                                        std::span<const float>, int32_t, int32_t, double, double, double,
                                        double) override {
      throw NotImplementedError("DeageComposite");
    }
  } refusing;
  EXPECT_THROW(DeageComposite::Apply(src, src, src, mask, std::vector<double>{0, 0, 0}, 1, &refusing),
               NotImplementedError);
}

// --- Kernel and blurs ---

TEST(Gauss1D, RadiusAtLeastOneAndNormalised) {
  for (const auto& [sigma, radius] :
       std::vector<std::pair<double, size_t>>{{0.2, 1}, {1, 3}, {8, 24}, {1.01, 4}}) {
    const auto k = DeageComposite::Gauss1D(sigma);
    ASSERT_EQ(k.size(), 2 * radius + 1) << sigma;
    EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-15) << sigma;
    for (size_t i = 0; i < radius; ++i) EXPECT_EQ(k[i], k[k.size() - 1 - i]);
    EXPECT_GT(k[radius], k[radius - 1]);
  }
  const auto k1 = DeageComposite::Gauss1D(1);
  EXPECT_DOUBLE_EQ(k1[3] / k1[2], std::exp(0.5));
  for (double bad : {0.0, -1.0, std::nan(""), 1e300})
    EXPECT_THROW(DeageComposite::Gauss1D(bad), ArgumentError);
}

TEST(Blur, ConstantStaysConstantEdgesIncluded) {
  const RgbImage img = Constant(7, 5, 40, 128, 255);
  for (double sigma : {0.3, 2.0, 8.0}) {
    const auto b = DeageComposite::Blur(img.Bytes(), 7, 5, sigma);
    ASSERT_EQ(b.size(), 7u * 5 * 3);
    for (size_t i = 0; i < b.size(); i += 3) {
      EXPECT_NEAR(b[i], 40, 1e-4);
      EXPECT_NEAR(b[i + 1], 128, 1e-4);
      EXPECT_NEAR(b[i + 2], 255, 1e-4);
    }
  }
}

TEST(Blur, SeparableWithClampedEdges) {
  // One row: the horizontal pass alone, with the edge pixel repeated beyond the border.
  const RgbImage img(3, 1, std::vector<uint8_t>{0, 0, 0, 90, 90, 90, 30, 30, 30});
  const auto k = DeageComposite::Gauss1D(0.2);
  const auto b = DeageComposite::Blur(img.Bytes(), 3, 1, 0.2);
  EXPECT_FLOAT_EQ(b[0], float(0 * k[0] + 0 * k[1] + 90 * k[2]));
  EXPECT_FLOAT_EQ(b[3], float(0 * k[0] + 90 * k[1] + 30 * k[2]));
  EXPECT_FLOAT_EQ(b[6], float(90 * k[0] + 30 * k[1] + 30 * k[2]));
}

TEST(BlurD, ConstantAndBackendPath) {
  const RgbImage img = Constant(6, 4, 10, 20, 30);
  const auto b = DeageComposite::BlurD(img.Bytes(), 6, 4, 1.5);
  for (size_t i = 0; i < b.size(); i += 3) {
    EXPECT_NEAR(b[i], 10, 1e-9);
    EXPECT_NEAR(b[i + 2], 30, 1e-9);
  }
  // No radius floor: sigma 0 is a copy.
  EXPECT_EQ(DeageComposite::BlurD(img.Bytes(), 6, 4, 0),
            std::vector<double>(img.Bytes().begin(), img.Bytes().end()));
  FakeComputeBackend fake;
  DeageComposite::BlurD(img.Bytes(), 6, 4, 2.5, &fake);
  ASSERT_EQ(fake.Count("GaussianBlur"), 1u);
  EXPECT_EQ(fake.calls[0].args, (std::vector<double>{6, 4, 3, 2.5}));
}

// --- Samplers ---

TEST(Samplers, BilinearClampedAndMaskZeroOutside) {
  const std::vector<uint8_t> px{0, 10, 20, 2, 12, 22, 4, 14, 24, 6, 16, 26};  // 2 x 2, channels 0..2
  EXPECT_DOUBLE_EQ(DeageComposite::SampleChannel(px, 2, 0.5, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleChannel(px, 2, 0.5, 0.5, 1), 13.0);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleChannel(px, 2, 7, 9, 2), 26.0);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleChannel(px, 2, -3, -3, 2), 20.0);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleChannel(px, 2, std::nan(""), 1, 0), 4.0);

  const std::vector<float> grid{0, 0, 0, 8, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 24, 0, 0};  // 3 x 2
  EXPECT_DOUBLE_EQ(DeageComposite::SampleDelta(grid, 3, 2, 0.5, 0, 0), 4.0);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleDelta(grid, 3, 2, 5, 5, 0), 24.0);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleDelta(grid, 3, 2, 1, 0.25, 0), 6.0);

  const std::vector<float> mask{0.2f, 0.4f, 0.6f, 0.8f};
  const double m00 = 0.2f, m10 = 0.4f, m11 = 0.8f;
  EXPECT_DOUBLE_EQ(DeageComposite::SampleMask(mask, 2, 0.5, 0), (m00 + m10) / 2);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleMask(mask, 2, 1, 1), m11);
  // Outside the square the taps count as 0: half a pixel out gives half the edge, a pixel out nothing.
  EXPECT_DOUBLE_EQ(DeageComposite::SampleMask(mask, 2, 0, -0.5), m00 / 2);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleMask(mask, 2, 1.5, 1), m11 / 2);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleMask(mask, 2, 0, -1), 0.0);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleMask(mask, 2, 0, -40), 0.0);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleMask(mask, 2, 2, 0), 0.0);
  EXPECT_DOUBLE_EQ(DeageComposite::SampleMask(mask, 2, std::nan(""), 0), 0.0);

  EXPECT_THROW(DeageComposite::SampleMask(mask, 3, 0, 0), IndexOutOfRangeError);
  EXPECT_THROW(DeageComposite::SampleChannel(px, 2, 0, 0, 3), ArgumentError);
}

// --- ApplyCapped ---

namespace {

// Canonical pair whose residual is the canonical column u (0..255), with a full mask.
struct RampFace {
  int dim = 256;
  RgbImage deaged{1, 1, std::vector<uint8_t>(3)};
  RgbImage aligned = Gray(256, 256, 0);
  std::vector<float> mask = std::vector<float>(256 * 256, 1.0f);
  RampFace() {
    std::vector<uint8_t> d(size_t(dim) * dim * 3);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t((i / 3) % dim);
    deaged = RgbImage(dim, dim, std::move(d));
  }
};

}  // namespace

TEST(ApplyCapped, FullHdGridAndHalfPixelPositions) {
  const RampFace face;
  const RgbImage src = Gray(1920, 1080, 10);
  // u = x / 8, v = y / 5: the whole frame lies inside the canonical square.
  const Affine2D A{0.125, 0, 0, 0.2, 0, 0};
  const RgbImage out = DeageComposite::ApplyCapped(src, face.deaged, face.aligned, face.dim, face.mask,
                                                   std::vector<double>{0, 0, 0}, 1.0, A, 720);
  ASSERT_EQ(out.Width(), 1920);
  ASSERT_EQ(out.Height(), 1080);
  // The grid is 1280 x 720 (ex = ey = 2/3); grid column j holds u = 0.1875 j, and frame column x reads it at
  // (x + 0.5) * 2/3 - 0.5, clamped at 0: pixel 0 reads column 0 (-1/6 clamped).
  for (int x = 0; x < 1920; ++x) {
    const double gx = std::clamp((x + 0.5) * (2.0 / 3.0) - 0.5, 0.0, 1279.0);
    const double want = 10 + 0.1875 * gx;
    for (int y : {0, 539, 1079}) {
      const size_t i = (size_t(y) * 1920 + x) * 3;
      ASSERT_EQ(out.Bytes()[i], uint8_t(std::nearbyint(want))) << x << "," << y;
      ASSERT_EQ(out.Bytes()[i + 2], out.Bytes()[i]);
    }
  }
  EXPECT_EQ(out.Bytes()[0], 10);
}

TEST(ApplyCapped, ConstantClosedFormWithBiasAndStrength) {
  const int dim = 16;
  const RgbImage src = Constant(40, 30, 100, 50, 200);
  const std::vector<float> mask(dim * dim, 0.5f);
  const Affine2D A{15.0 / 39, 0, 0, 15.0 / 29, 0, 0};
  const RgbImage out = DeageComposite::ApplyCapped(src, Gray(dim, dim, 180), Gray(dim, dim, 140), dim, mask,
                                                   std::vector<double>{12, 0, -20}, 0.5, A, 12);
  for (size_t i = 0; i < out.Bytes().size(); i += 3) {
    ASSERT_EQ(out.Bytes()[i], 107);      // 100 + 28 * 0.25
    ASSERT_EQ(out.Bytes()[i + 1], 60);   // 50 + 40 * 0.25
    ASSERT_EQ(out.Bytes()[i + 2], 215);  // 200 + 60 * 0.25
  }
}

TEST(ApplyCapped, GridWidthRoundsHalfToEven) {
  // W 5, H 2, capH 1: 2.5 columns round to 2, so ex = 0.4 and grid column 1 stands for frame x = 2.5.
  const int dim = 8;
  std::vector<uint8_t> d(size_t(dim) * dim * 3);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t((i / 3) % dim);
  const std::vector<float> mask(dim * dim, 1.0f);
  const RgbImage out = DeageComposite::ApplyCapped(Gray(5, 2, 100), RgbImage(dim, dim, d), Gray(dim, dim, 0),
                                                   dim, mask, std::vector<double>{0, 0, 0}, 1, Affine2D{}, 1);
  const std::vector<uint8_t> row{100, 100, 101, 102, 102};  // 0, 0.25, 1.25, 2.25, 2.5 added
  for (int x = 0; x < 5; ++x) EXPECT_EQ(out.Bytes()[size_t(x) * 3], row[size_t(x)]) << x;

  // A very narrow frame still gets one grid column.
  const RgbImage narrow =
      DeageComposite::ApplyCapped(Gray(1, 50, 7), Gray(dim, dim, 9), Gray(dim, dim, 0), dim, mask,
                                  std::vector<double>{0, 0, 0}, 1, Affine2D{1, 0, 0, 0.1, 0, 0}, 4);
  for (uint8_t v : narrow.Bytes()) ASSERT_EQ(v, 16);
}

// W 7, H 4, capH 2: 3.5 grid columns round to 4 (flooring would give 3), so ex = 4/7 and ey = 1/2 differ,
// and a rotated transform shows which of the two divides which coefficient. The canonical face carries
// 16·column in red and 16·row in green; the residual is linear, so the grid and its upsampling reproduce
// it exactly: u = 0.875 j - 0.5 i + 2, v = 0.4375 j + i + 1 at grid point (j, i), read back at
// ((x + 0.5)·4/7 - 0.5, (y + 0.5)/2 - 0.5) clamped to the grid. Values worked out by hand from those.
TEST(ApplyCapped, RotatedTransformOnAGridWhoseWidthRoundsUp) {
  const int dim = 8;
  std::vector<uint8_t> d(size_t(dim) * dim * 3, 0);
  for (int y = 0; y < dim; ++y)
    for (int x = 0; x < dim; ++x) {
      d[(size_t(y) * dim + x) * 3] = uint8_t(16 * x);
      d[(size_t(y) * dim + x) * 3 + 1] = uint8_t(16 * y);
    }
  const std::vector<float> mask(dim * dim, 1.0f);
  const Affine2D A{0.5, 0.25, -0.25, 0.5, 2, 1};
  const RgbImage out = DeageComposite::ApplyCapped(Gray(7, 4, 20), RgbImage(dim, dim, d), Gray(dim, dim, 0),
                                                   dim, mask, std::vector<double>{0, 0, 0}, 1.0, A, 2);
  const uint8_t red[4][7] = {{52, 57, 65, 73, 81, 89, 94},
                             {50, 55, 63, 71, 79, 87, 92},
                             {46, 51, 59, 67, 75, 83, 88},
                             {44, 49, 57, 65, 73, 81, 86}};
  const uint8_t green[4][7] = {{36, 38, 42, 46, 50, 54, 57},
                               {40, 42, 46, 50, 54, 58, 61},
                               {48, 50, 54, 58, 62, 66, 69},
                               {52, 54, 58, 62, 66, 70, 73}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) {
      const size_t i = (size_t(y) * 7 + x) * 3;
      EXPECT_EQ(out.Bytes()[i], red[y][x]) << x << "," << y;
      EXPECT_EQ(out.Bytes()[i + 1], green[y][x]) << x << "," << y;
      EXPECT_EQ(out.Bytes()[i + 2], 20) << x << "," << y;
    }
}

TEST(ApplyCapped, RefusesABadCapAndShortInputs) {
  const RgbImage f = Gray(4, 4, 1);
  const std::vector<float> mask(16, 1.0f);
  EXPECT_THROW(DeageComposite::ApplyCapped(f, f, f, 4, mask, std::vector<double>{0, 0, 0}, 1, {}, 0),
               ArgumentError);
  EXPECT_THROW(
      DeageComposite::ApplyCapped(f, f, f, 4, std::vector<float>(15), std::vector<double>{0, 0, 0}, 1, {}, 2),
      IndexOutOfRangeError);
}

// The face mask is not 0 on the canonical square's top row; pixels that map above the square must not
// receive that row's residual.
TEST(ApplyCapped, NothingLeaksAboveTheCanonicalSquare) {
  const int dim = 64;
  const MaskArray mask = DeageComposite::FaceMask(dim);
  ASSERT_GT((*mask)[dim / 2], 0.1f);
  // Frame 128 x 256: canonical v = y / 2 - 64, so frame rows 0..125 lie a canonical pixel or more above it.
  const Affine2D A{0.5, 0, 0, 0.5, 0, -64};
  const RgbImage src = Gray(128, 256, 100);
  const RgbImage out = DeageComposite::ApplyCapped(src, Gray(dim, dim, 160), Gray(dim, dim, 120), dim, *mask,
                                                   std::vector<double>{0, 0, 0}, 1.0, A, 128);
  for (int y = 0; y < 124; ++y) {
    for (int x = 0; x < 128; ++x) ASSERT_EQ(out.Bytes()[(size_t(y) * 128 + x) * 3], 100) << x << "," << y;
  }
  // Inside the square the face is composed as before.
  EXPECT_EQ(out.Bytes()[(size_t(2 * 30 + 128) * 128 + 64) * 3], 140);
}
