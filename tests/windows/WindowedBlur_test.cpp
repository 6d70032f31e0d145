// A blur of only a window on the device must give, inside the window, exactly what the whole-frame blur on
// the device gives (taps beyond the window read the frame, edges clamp at the frame's edge), and leave
// every other element of the output as it was. Sizes are not multiples of the group size; windows touch
// each edge of the frame, fill it, or lie inside it farther than the blur reaches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/imaging/PixelRect.h"
#include "support/FakeBackends.h"
#include "windows/D3DComputeBackend.h"

namespace {

using Quorvel::Core::Imaging::GaussianBlur;
using Quorvel::Core::Imaging::PixelRect;
using Quorvel::Windows::D3DComputeBackend;

// Keeps the interface's own window blur, which converts through GaussianBlur, and runs that on the device.
class ThroughGaussianBlur : public QuorvelTest::FakeComputeBackend {
 public:
  std::vector<float> GaussianBlur(std::span<const float> src, int32_t width, int32_t height, int32_t channels,
                                  double sigma) override {
    calls.push_back({"GaussianBlur", {double(width), double(height), double(channels), sigma}});
    return device.GaussianBlur(src, width, height, channels, sigma);
  }
  D3DComputeBackend device;
};

std::vector<double> RandomPlane(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = unit(rng);
  return v;
}

TEST(WindowedGpuBlur, EqualsTheWholeFrameInsideAndKeepsTheOutputOutside) {
  struct Case {
    const char* name;
    int32_t w, h, channels;
    double sigma;
    PixelRect rect;
  };
  const Case cases[] = {
      {"left edge", 131, 77, 1, 2.5, {0, 20, 9, 50}},
      {"right edge", 131, 77, 3, 2.56, {120, 3, 131, 40}},
      {"top edge", 97, 70, 1, 4.0, {30, 0, 60, 5}},
      {"bottom edge", 97, 70, 3, 1.2, {10, 61, 95, 70}},
      {"inside, far from every edge", 150, 101, 1, 3.0, {40, 35, 90, 70}},
      {"whole frame", 67, 45, 3, 2.0, {0, 0, 67, 45}},
      {"reach wider than the frame", 40, 30, 1, 15.0, {5, 6, 30, 20}},
      {"one pixel in a corner", 65, 66, 3, 1.0, {64, 65, 65, 66}},
      {"no blur", 50, 20, 1, 0.0, {3, 4, 20, 19}},
  };
  D3DComputeBackend gpu;
  uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = size_t(c.w) * size_t(c.h) * size_t(c.channels);
    const std::vector<double> in = RandomPlane(n, seed++);
    const std::vector<double> whole = GaussianBlur::Blur(in, c.w, c.h, c.channels, c.sigma, &gpu);
    const double untouched = -7.25;
    std::vector<double> out(n, untouched);
    GaussianBlur::BlurRectOn(gpu, in, out, c.w, c.h, c.channels, c.sigma, c.rect);
    size_t differ = 0, touched = 0;
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < c.w; ++x) {
        for (int32_t ch = 0; ch < c.channels; ++ch) {
          const size_t i = (size_t(y) * size_t(c.w) + size_t(x)) * size_t(c.channels) + size_t(ch);
          if (c.rect.Contains(x, y)) {
            differ += std::memcmp(&out[i], &whole[i], sizeof(double)) != 0;
          } else {
            touched += out[i] != untouched;
          }
        }
      }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(touched, 0u);
  }
}

TEST(WindowedGpuBlur, ReadsOnlyTheWindowGrownByTheReach) {
  // Values beyond the grown window are never read: poisoning them changes nothing.
  const int32_t w = 90, h = 70;
  const double sigma = 2.0;  // reach 6
  const PixelRect rect{30, 25, 50, 40};
  const PixelRect reach = rect.Grown(6, w, h);
  const std::vector<double> in = RandomPlane(size_t(w) * h, 3);
  std::vector<double> poisoned = in;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (!reach.Contains(x, y)) poisoned[size_t(y) * w + x] = 1e30;
  D3DComputeBackend gpu;
  std::vector<double> a(in.size()), b(in.size());
  GaussianBlur::BlurRectOn(gpu, in, a, w, h, 1, sigma, rect);
  GaussianBlur::BlurRectOn(gpu, poisoned, b, w, h, 1, sigma, rect);
  EXPECT_EQ(a, b);
}

TEST(WindowedGpuBlur, RefusesARectangleOutsideTheFrame) {
  D3DComputeBackend gpu;
  const std::vector<double> in(20 * 10, 0.5);
  std::vector<double> out(in.size());
  EXPECT_THROW(GaussianBlur::BlurRectOn(gpu, in, out, 20, 10, 1, 1.0, {15, 0, 21, 5}),
               Quorvel::Core::ArgumentError);
  EXPECT_THROW(GaussianBlur::BlurRectOn(gpu, in, out, 20, 10, 1, 1.0, {-1, 0, 5, 5}),
               Quorvel::Core::ArgumentError);
}

TEST(WindowedGpuBlur, ConvertingStraightThroughTheBuffersEqualsConvertingThroughGaussianBlur) {
  struct Case {
    int32_t w, h, channels;
    double sigma;
    PixelRect from, to;
  };
  const Case cases[] = {
      {61, 43, 3, 1.7, {0, 0, 61, 43}, {0, 0, 61, 43}},
      {61, 43, 1, 2.2, {5, 7, 40, 30}, {11, 13, 34, 24}},
      {300, 240, 3, 3.0, {0, 10, 300, 240}, {9, 19, 291, 231}},  // rows longer than a chunk of the pool
      {70, 50, 2, 0.8, {69, 49, 70, 50}, {69, 49, 70, 50}},
      {33, 20, 1, 4.0, {2, 3, 30, 18}, {}},  // nothing to write
  };
  D3DComputeBackend gpu;
  ThroughGaussianBlur reference;
  uint32_t seed = 21;
  for (const Case& c : cases) {
    const size_t n = size_t(c.w) * size_t(c.h) * size_t(c.channels);
    const std::vector<double> in = RandomPlane(n, seed++);
    std::vector<double> direct(n, -1.5), through(n, -1.5);
    gpu.GaussianBlurWindow(in, direct, c.w, c.h, c.channels, c.sigma, c.from, c.to);
    reference.GaussianBlurWindow(in, through, c.w, c.h, c.channels, c.sigma, c.from, c.to);
    EXPECT_EQ(std::memcmp(direct.data(), through.data(), n * sizeof(double)), 0)
        << c.w << "x" << c.h << "x" << c.channels << " sigma " << c.sigma;
  }
  EXPECT_EQ(reference.Count("GaussianBlur"), std::size(cases));
}

// An empty written part may carry any rows: nothing is written, and no row of it is visited.
TEST(WindowedGpuBlur, AnEmptyWrittenPartFarOutsideTheFrameWritesNothing) {
  const int32_t w = 20, h = 10;
  const std::vector<double> in = RandomPlane(size_t(w) * h, 5);
  D3DComputeBackend gpu;
  ThroughGaussianBlur interfaceRoute;
  for (const PixelRect to : {PixelRect{7, -1000000, 7, 1000000}, PixelRect{7, INT32_MIN, 7, INT32_MAX},
                             PixelRect{INT32_MIN, 2, INT32_MIN, 8}}) {
    for (Quorvel::Core::Backends::IComputeBackend* backend :
         {static_cast<Quorvel::Core::Backends::IComputeBackend*>(&gpu),
          static_cast<Quorvel::Core::Backends::IComputeBackend*>(&interfaceRoute)}) {
      std::vector<double> out(in.size(), -1.5);
      backend->GaussianBlurWindow(in, out, w, h, 1, 1.0, {3, 0, w, h}, to);
      EXPECT_EQ(out, std::vector<double>(in.size(), -1.5)) << to.x0 << "," << to.y0;
    }
  }
}

TEST(WindowedGpuBlur, RefusesWindowsThatDoNotFit) {
  struct Case {
    const char* name;
    size_t in, out;
    int32_t channels;
    PixelRect from, to;
  };
  const size_t n = 20 * 10;
  const Case cases[] = {
      {"short input", n - 1, n, 1, {0, 0, 20, 10}, {0, 0, 20, 10}},
      {"short output", n, n - 1, 1, {0, 0, 20, 10}, {0, 0, 20, 10}},
      {"no channels", n, n, 0, {0, 0, 20, 10}, {0, 0, 20, 10}},
      {"empty window", n, n, 1, {4, 4, 4, 8}, {}},
      {"window past the right edge", n, n, 1, {10, 0, 21, 10}, {10, 0, 20, 10}},
      {"window above the top", n, n, 1, {0, -1, 20, 10}, {0, 0, 20, 10}},
      {"written part outside the window", n, n, 1, {2, 2, 12, 8}, {1, 2, 12, 8}},
  };
  D3DComputeBackend gpu;
  ThroughGaussianBlur reference;
  for (const Case& c : cases) {
    const std::vector<double> in(c.in, 0.5);
    std::vector<double> out(c.out);
    for (Quorvel::Core::Backends::IComputeBackend* backend :
         {static_cast<Quorvel::Core::Backends::IComputeBackend*>(&gpu),
          static_cast<Quorvel::Core::Backends::IComputeBackend*>(&reference)}) {
      EXPECT_THROW(backend->GaussianBlurWindow(in, out, 20, 10, c.channels, 1.0, c.from, c.to),
                   Quorvel::Core::ArgumentError)
          << c.name;
    }
  }
  EXPECT_EQ(reference.Count("GaussianBlur"), 0u);
}

}  // namespace

namespace {

// A backend whose blur gives one value too few: the interface's own blur-into must refuse its result.
class ShortBlur : public QuorvelTest::FakeComputeBackend {
 public:
  std::vector<float> GaussianBlur(std::span<const float> src, int32_t, int32_t, int32_t, double) override {
    return std::vector<float>(src.begin(), src.end() - 1);
  }
};

// The blur read straight into the caller's plane gives GaussianBlur's values bit for bit, on the device and
// through the interface's copy: a plane of values everywhere, a sparse one (blurred on its own part), no
// blur.
TEST(GpuBlurInto, EqualsGaussianBlurBitForBit) {
  D3DComputeBackend device;
  ThroughGaussianBlur interfaceCopy;
  struct Case {
    const char* name;
    int32_t w, h, channels;
    double sigma;
    bool sparse;
  };
  const Case cases[] = {{"dense", 131, 77, 3, 2.56, false},
                        {"sparse", 150, 101, 1, 3.0, true},
                        {"no blur", 50, 20, 1, 0.0, false}};
  uint32_t seed = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = size_t(c.w) * c.h * c.channels;
    const std::vector<double> plane = RandomPlane(n, seed++);
    std::vector<float> src(plane.begin(), plane.end());
    if (c.sparse) {
      for (size_t i = 0; i < n; ++i) {
        if (i % size_t(c.w) < 60 || i / size_t(c.w) > 40) src[i] = 0.0f;
      }
    }
    const std::vector<float> want = device.GaussianBlur(src, c.w, c.h, c.channels, c.sigma);
    for (Quorvel::Core::Backends::IComputeBackend* backend :
         {static_cast<Quorvel::Core::Backends::IComputeBackend*>(&device),
          static_cast<Quorvel::Core::Backends::IComputeBackend*>(&interfaceCopy)}) {
      std::vector<float> got(n, -7.0f);
      backend->GaussianBlurInto(src, got, c.w, c.h, c.channels, c.sigma);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(float)), 0);
    }
  }
  ShortBlur shortBlur;
  std::vector<float> src(12, 1.0f), dst(12);
  EXPECT_THROW(shortBlur.GaussianBlurInto(src, dst, 4, 3, 1, 1.0), Quorvel::Core::InvalidOperationError);
}

}  // namespace
