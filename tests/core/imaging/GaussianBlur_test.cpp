#include "core/imaging/GaussianBlur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors/Exceptions.h"
#include "support/FakeBackends.h"

using Quorvel::Core::ArgumentError;
using Quorvel::Core::Imaging::GaussianBlur;
using QuorvelTest::FakeComputeBackend;

namespace {

// The blur written as plainly as possible: one element at a time, taps in kernel order, clamped edges.
std::vector<double> Reference(const std::vector<double>& data, int w, int h, int ch, double sigma) {
  const int r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k;
  double sum = 0;
  // i * i in 64 bits: radii past 46340 occur in the cases below.
  for (int i = -r; i <= r; ++i) k.push_back(std::exp(-double(int64_t(i) * i) / ((sigma + sigma) * sigma)));
  for (double v : k) sum += v;
  for (double& v : k) v /= sum;
  auto at = [&](const std::vector<double>& a, int x, int y, int c) {
    return a[(size_t(y) * w + x) * ch + c];
  };
  std::vector<double> tmp(data.size(), 0), out(data.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        double acc = 0;
        for (int j = 0; j < 2 * r + 1; ++j)
          acc = k[j] * at(data, std::clamp(x + j - r, 0, w - 1), y, c) + acc;
        tmp[(size_t(y) * w + x) * ch + c] = acc;
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        double acc = 0;
        for (int j = 0; j < 2 * r + 1; ++j) acc = k[j] * at(tmp, x, std::clamp(y + j - r, 0, h - 1), c) + acc;
        out[(size_t(y) * w + x) * ch + c] = acc;
      }
  return out;
}

std::vector<double> Ramp(size_t n) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::fmod(i * 37.0, 255.0) - 20.0 * (i % 3);
  return v;
}

}  // namespace

TEST(GaussianBlur, MatchesPlainReferenceBitForBit) {
  struct Case {
    int w, h, ch;
    double sigma;
  };
  // Radii from 1 to well beyond the image, so that corners read clamped taps on both sides.
  const Case cases[] = {{5, 4, 2, 0.1}, {5, 4, 2, 0.8}, {5, 4, 3, 1.5}, {1, 6, 1, 2.0}, {7, 1, 3, 3.3}};
  for (const auto& c : cases) {
    const auto data = Ramp(size_t(c.w) * c.h * c.ch);
    const auto got = GaussianBlur::Blur(data, c.w, c.h, c.ch, c.sigma);
    const auto want = Reference(data, c.w, c.h, c.ch, c.sigma);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << c.w << "x" << c.h << " i=" << i;
  }
}

TEST(GaussianBlur, CornerOfASinglePointImageUsesClampedTaps) {
  // A single bright corner pixel in a 3x3 image with radius 2: the corner keeps the weight of the three
  // taps that clamp onto it (k[0] + k[1] + k[2]) in each direction.
  std::vector<double> data(9, 0);
  data[0] = 1;
  const double sigma = 0.5;
  const auto got = GaussianBlur::Blur(data, 3, 3, 1, sigma);
  double k[5], sum = 0;
  for (int i = -2; i <= 2; ++i) sum += k[i + 2] = std::exp(-(i * i) / (2 * sigma * sigma));
  const double edge = (k[0] + k[1] + k[2]) / sum;
  EXPECT_NEAR(got[0], edge * edge, 1e-15);
  // The far corner is reached by the outermost tap only.
  EXPECT_NEAR(got[8], (k[0] / sum) * (k[0] / sum), 1e-15);
}

TEST(GaussianBlur, SmallOrZeroSigma) {
  const auto data = Ramp(4 * 3 * 3);
  EXPECT_EQ(GaussianBlur::Blur(data, 4, 3, 3, 0), data);
  EXPECT_EQ(GaussianBlur::Blur(data, 4, 3, 3, -1), data);
  const auto tiny = GaussianBlur::Blur(data, 4, 3, 3, 0.1);
  for (size_t i = 0; i < data.size(); ++i) EXPECT_NEAR(tiny[i], data[i], 1e-9);
}

TEST(GaussianBlur, ConstantStaysConstantAndTailStaysZero) {
  std::vector<double> data(6 * 5 * 2 + 4, 42.5);
  const auto got = GaussianBlur::Blur(data, 6, 5, 2, 2.2);
  ASSERT_EQ(got.size(), data.size());
  for (size_t i = 0; i < 60; ++i) EXPECT_NEAR(got[i], 42.5, 1e-12);
  for (size_t i = 60; i < got.size(); ++i) EXPECT_EQ(got[i], 0);
}

TEST(GaussianBlur, BackendGetsFloatsAndSigma) {
  FakeComputeBackend gpu;
  gpu.floatsResult = [](const std::string&, size_t n) { return std::vector<float>(n + 1, 0.25f); };
  const std::vector<double> data{0.1, 2, 3, 4, 5, 6};
  const auto got = GaussianBlur::Blur(data, 3, 2, 1, 1.25, &gpu);
  ASSERT_EQ(gpu.Count("GaussianBlur"), 1u);
  EXPECT_EQ(gpu.calls[0].args, (std::vector<double>{3, 2, 1, 1.25}));
  EXPECT_EQ(got, std::vector<double>(7, 0.25));  // the backend's length, converted back

  EXPECT_EQ(GaussianBlur::Blur(data, 3, 2, 1, 0, &gpu), data);
  EXPECT_EQ(gpu.calls.size(), 1u);  // sigma 0 never reaches the backend
}

TEST(GaussianBlur, BadInputIsRefused) {
  const std::vector<double> data(11, 1);
  EXPECT_THROW(GaussianBlur::Blur(data, 4, 3, 1, 1), ArgumentError);
  EXPECT_THROW(GaussianBlur::Blur(data, 2, 2, 1, std::numeric_limits<double>::quiet_NaN()), ArgumentError);
  EXPECT_THROW(GaussianBlur::Blur(data, 2, 2, 1, std::numeric_limits<double>::infinity()), ArgumentError);
  EXPECT_THROW(GaussianBlur::Blur(data, -2, -2, 1, 1), ArgumentError);
  EXPECT_EQ(GaussianBlur::Blur(data, 0, 5, 1, 1), std::vector<double>(11, 0));
}

namespace {

// Values of every kind the planes meet: bytes, signed lifts, tiny and huge magnitudes, signed zeros.
std::vector<double> RandomPlane(size_t n, uint32_t seed) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double u = (seed >> 8) / 16777216.0;
    switch (seed % 7) {
      case 0:
        v[i] = std::floor(u * 256);
        break;
      case 1:
        v[i] = (u - 0.5) * 1e-310;
        break;
      case 2:
        v[i] = (u - 0.5) * 1e12;
        break;
      case 3:
        v[i] = -0.0;
        break;
      default:
        v[i] = (u - 0.3) * 300;
        break;
    }
  }
  return v;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct BlurCase {
  int w, h, ch;
  double sigma;
};

// Widths that are no multiple of any vector width, radii below and beyond the image, one and three
// channels, and a radius too wide for the row copy of the vector passes.
const BlurCase kTwinCases[] = {{37, 23, 1, 2.2},  {53, 19, 3, 1.4}, {1, 9, 3, 4.0},    {130, 7, 1, 15.0},
                               {67, 41, 1, 45.0}, {9, 1, 3, 0.3},   {3, 2, 1, 22000.0}};

}  // namespace

TEST(GaussianBlur, EveryTwinMatchesThePlainDefinitionBitForBit) {
  ASSERT_FALSE(GaussianBlur::AvailablePasses().empty());
  EXPECT_STREQ(GaussianBlur::AvailablePasses().back()->name, "generic");
  for (const BlurCase& c : kTwinCases) {
    const auto data = RandomPlane(size_t(c.w) * c.h * c.ch + 3, uint32_t(c.w * 131 + c.h));
    const auto want = Reference(data, c.w, c.h, c.ch, c.sigma);
    // The tail past the image stays zero in every path.
    std::vector<double> wantTail = want;
    for (size_t i = size_t(c.w) * c.h * c.ch; i < wantTail.size(); ++i) wantTail[i] = 0;
    EXPECT_TRUE(SameBits(GaussianBlur::BlurReference(data, c.w, c.h, c.ch, c.sigma), wantTail))
        << "reference " << c.w << "x" << c.h << "x" << c.ch << " sigma " << c.sigma;
    EXPECT_TRUE(SameBits(GaussianBlur::Blur(data, c.w, c.h, c.ch, c.sigma), wantTail));
    for (const auto* twin : GaussianBlur::AvailablePasses()) {
      EXPECT_TRUE(SameBits(GaussianBlur::BlurWith(*twin, data, c.w, c.h, c.ch, c.sigma), wantTail))
          << twin->name << " " << c.w << "x" << c.h << "x" << c.ch << " sigma " << c.sigma;
    }
  }
}

TEST(GaussianBlur, RectangleEqualsTheWholeFrameInsideAndLeavesTheRestAlone) {
  using Quorvel::Core::Imaging::PixelRect;
  for (const BlurCase& c : kTwinCases) {
    const size_t n = size_t(c.w) * c.h * c.ch;
    const auto data = RandomPlane(n, uint32_t(c.h * 977 + c.ch));
    const auto whole = Reference(data, c.w, c.h, c.ch, c.sigma);
    const int32_t r = GaussianBlur::Radius(c.sigma);
    // Rectangles at each edge, in the middle, one pixel, and the whole frame.
    const PixelRect rects[] = {{0, 0, c.w, c.h},
                               {0, 0, std::max(1, c.w / 3), std::max(1, c.h / 2)},
                               {c.w / 2, c.h / 3, c.w, c.h},
                               {c.w / 4, 0, c.w / 4 + 1, c.h},
                               {c.w / 3, c.h / 2, c.w / 3 + 1, c.h / 2 + 1}};
    for (const PixelRect& rect : rects) {
      // Only the rectangle grown by the radius may be read: poison everything else.
      const PixelRect reach = rect.Grown(r, c.w, c.h);
      std::vector<double> in(n, std::numeric_limits<double>::quiet_NaN());
      for (int y = reach.y0; y < reach.y1; ++y)
        for (int x = reach.x0; x < reach.x1; ++x)
          for (int k = 0; k < c.ch; ++k)
            in[(size_t(y) * c.w + x) * c.ch + k] = data[(size_t(y) * c.w + x) * c.ch + k];
      for (const auto* twin : GaussianBlur::AvailablePasses()) {
        std::vector<double> out(n, 7.25), scratch(n, std::numeric_limits<double>::quiet_NaN());
        GaussianBlur::BlurRectWith(*twin, in, out, scratch, c.w, c.h, c.ch, c.sigma, rect);
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x)
            for (int k = 0; k < c.ch; ++k) {
              const size_t i = (size_t(y) * c.w + x) * c.ch + k;
              const double want = rect.Contains(x, y) ? whole[i] : 7.25;
              ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0)
                  << twin->name << " " << c.w << "x" << c.h << " sigma " << c.sigma << " at " << x << ","
                  << y;
            }
      }
    }
  }
}

TEST(GaussianBlur, RectangleArgumentsAreChecked) {
  using Quorvel::Core::Imaging::PixelRect;
  std::vector<double> in(12, 1), out(12), scratch(12), shortPlane(11);
  EXPECT_THROW(GaussianBlur::BlurRect(in, out, scratch, 4, 3, 1, 1, PixelRect{0, 0, 5, 3}), ArgumentError);
  EXPECT_THROW(GaussianBlur::BlurRect(in, out, scratch, 4, 3, 1, 1, PixelRect{-1, 0, 2, 3}), ArgumentError);
  EXPECT_THROW(GaussianBlur::BlurRect(in, shortPlane, scratch, 4, 3, 1, 1, PixelRect{0, 0, 2, 2}),
               ArgumentError);
  EXPECT_THROW(GaussianBlur::BlurRect(in, out, shortPlane, 4, 3, 1, 1, PixelRect{0, 0, 2, 2}), ArgumentError);
  // sigma 0 copies the rectangle and needs no scratch.
  GaussianBlur::BlurRect(in, out, {}, 4, 3, 1, 0, PixelRect{1, 1, 3, 2});
  EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
}
