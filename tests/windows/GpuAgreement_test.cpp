// The GPU operations against the core's own processor paths, on sizes that are not multiples of the group
// size and on sharp-edged images, where a wrong tap or index shows at once. The GPU works in single
// precision, the processor in double, so bytes may differ by one level and floats by rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/detect/HairMatte.h"
#include "core/imaging/GaussianBlur.h"
#include "core/imaging/Warp.h"
#include "core/maths/Affine2D.h"
#include "core/pipeline/Morph.h"
#include "support/RandomPlanes.h"
#include "windows/D3DComputeBackend.h"

namespace {

using Quorvel::Core::Detect::HairMatte;
using Quorvel::Core::Imaging::GaussianBlur;
using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Imaging::Warp;
using Quorvel::Core::Maths::Affine2D;
using Quorvel::Core::Pipeline::Morph;
using Quorvel::Windows::D3DComputeBackend;

// Hard black/white edges mixed with random levels.
RgbImage SharpImage(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * w + x) * 3 + c;
        const int kind = (x / 3 + y / 2 + c) % 3;
        px[i] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(rng() % 256);
      }
  return RgbImage(w, h, std::move(px));
}

// The same pattern as an interleaved plane of any channel count.
std::vector<double> SharpPlane(int w, int h, int channels, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<double> v(size_t(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const int kind = (x / 3 + y / 2 + c) % 3;
        v[(size_t(y) * w + x) * channels + c] = kind == 0 ? 0 : kind == 1 ? 255 : double(rng() % 256);
      }
  return v;
}

std::vector<double> AsDoubles(const RgbImage& img) {
  return {img.Bytes().begin(), img.Bytes().end()};
}

void ExpectWithinOneLevel(std::span<const uint8_t> gpu, std::span<const uint8_t> cpu) {
  ASSERT_EQ(gpu.size(), cpu.size());
  size_t bad = 0, first = 0;
  for (size_t i = 0; i < gpu.size(); ++i) {
    if (std::abs(int(gpu[i]) - int(cpu[i])) > 1 && bad++ == 0) first = i;
  }
  EXPECT_EQ(bad, 0u) << "first at " << first << ": gpu " << int(gpu[first]) << ", processor "
                     << int(cpu[first]);
}

template <class A, class B>
void ExpectClose(const A& gpu, const B& cpu, double tolerance) {
  ASSERT_EQ(gpu.size(), cpu.size());
  size_t bad = 0, first = 0;
  for (size_t i = 0; i < gpu.size(); ++i) {
    if (!(std::abs(double(gpu[i]) - double(cpu[i])) <= tolerance) && bad++ == 0) first = i;
  }
  EXPECT_EQ(bad, 0u) << "first at " << first << ": gpu " << gpu[first] << ", processor " << cpu[first];
}

class GpuAgreement : public ::testing::Test {
 protected:
  D3DComputeBackend gpu;
};

TEST_F(GpuAgreement, GaussianBlurMatchesTheProcessor) {
  struct Case {
    int w, h, channels;
    double sigma;
  };
  for (const Case& k : {Case{37, 23, 3, 1.0}, Case{257, 1, 1, 2.5}, Case{1, 19, 2, 0.7}, Case{37, 23, 3, 0.2},
                        Case{5, 4, 3, 6.0}, Case{65, 3, 2, 1.6}}) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << "x" << k.channels << " sigma " << k.sigma);
    const std::vector<double> data = SharpPlane(k.w, k.h, k.channels, 7);
    const std::vector<double> cpu = GaussianBlur::Blur(data, k.w, k.h, k.channels, k.sigma);
    const std::vector<double> onGpu = GaussianBlur::Blur(data, k.w, k.h, k.channels, k.sigma, &gpu);
    ExpectClose(onGpu, cpu, 2e-3);
  }
}

// A whole 1920x1080 three-channel blur is 6,220,800 elements, more than one dispatch may cover.
TEST_F(GpuAgreement, FullHdThreeChannelBlurSucceedsAndMatches) {
  const RgbImage img = SharpImage(1920, 1080, 3);
  const std::vector<double> data = AsDoubles(img);
  const std::vector<double> cpu = GaussianBlur::Blur(data, 1920, 1080, 3, 1.5);
  const std::vector<double> onGpu = GaussianBlur::Blur(data, 1920, 1080, 3, 1.5, &gpu);
  ExpectClose(onGpu, cpu, 2e-3);
}

TEST_F(GpuAgreement, AffineWarpsMatchTheProcessor) {
  const RgbImage frame = SharpImage(37, 23, 11);
  const double kPi = std::acos(-1.0);
  struct Case {
    const char* name;
    Affine2D frameToCanonical;
    int size;
  };
  // Rotations, scalings and shifts that send some pixels past every edge of the source.
  const Affine2D rotate{
      std::cos(0.3) * 1.7, std::sin(0.3) * 1.7, -std::sin(0.3) * 1.7, std::cos(0.3) * 1.7, -4.25, 3.5};
  const Affine2D shrink{0.45, 0.05, -0.1, 0.6, 2.0, -1.0};
  const Affine2D turn{std::cos(kPi / 2), std::sin(kPi / 2), -std::sin(kPi / 2), std::cos(kPi / 2), 30.0, 0.0};
  for (const Case& k : {Case{"rotate", rotate, 61}, Case{"shrink", shrink, 13}, Case{"turn", turn, 29}}) {
    SCOPED_TRACE(k.name);
    const RgbImage cpu = Warp::ToCanonical(frame, k.frameToCanonical, k.size);
    const RgbImage onGpu = Warp::ToCanonical(frame, k.frameToCanonical, k.size, &gpu);
    ExpectWithinOneLevel(onGpu.Bytes(), cpu.Bytes());

    const RgbImage backCpu = Warp::ToFrame(cpu, k.frameToCanonical, 37, 23);
    const RgbImage backGpu = Warp::ToFrame(cpu, k.frameToCanonical, 37, 23, &gpu);
    ExpectWithinOneLevel(backGpu.Bytes(), backCpu.Bytes());
  }
  for (int size : {1, 7, 64, 100}) {
    SCOPED_TRACE(size);
    const RgbImage cpu = Warp::CropResize(frame, 3.25, -2.0, 30.5, 21.75, size);
    const RgbImage onGpu = Warp::CropResize(frame, 3.25, -2.0, 30.5, 21.75, size, &gpu);
    ExpectWithinOneLevel(onGpu.Bytes(), cpu.Bytes());
  }
}

TEST_F(GpuAgreement, MaskEmaMatchesTheProcessorBlend) {
  const int n = 37;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> level(0.0f, 1.0f);
  std::vector<float> prev(n * n), current(n * n);
  for (auto& v : prev) v = level(rng) < 0.5f ? 0.0f : 1.0f;  // hard edges
  for (auto& v : current) v = level(rng);
  struct Case {
    float factor;
    int dx, dy;
  };
  for (const Case& k : {Case{0.85f, 3, -2}, Case{0.85f, -40, 50}, Case{0.3f, 0, 0}, Case{1.0f, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << k.factor << " shift " << k.dx << "," << k.dy);
    const std::vector<float> cpu = HairMatte::EmaMotionComp(prev, current, n, k.factor, k.dx, k.dy);
    const std::vector<float> onGpu = gpu.MaskEma(prev, current, n, n, k.factor, k.dx, k.dy);
    ExpectClose(onGpu, cpu, 1e-6);
  }
}

TEST_F(GpuAgreement, MorphWarpMatchesTheProcessor) {
  struct Case {
    int w, h, gw, gh;
    double amplitude;  // of the displacement, in fractions of the frame
  };
  for (const Case& k : {Case{37, 23, 18, 11, 0.05}, Case{257, 1, 128, 1, 0.02}, Case{37, 23, 5, 3, 0.6},
                        Case{1, 1, 1, 1, 0.3}, Case{3, 5, 1, 2, 0.2}}) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " field " << k.gw << "x" << k.gh);
    const RgbImage img = SharpImage(k.w, k.h, 13);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> d(-k.amplitude, k.amplitude);
    std::vector<double> field(size_t(k.gw) * k.gh * 2);
    for (auto& v : field) v = d(rng);
    const RgbImage cpu = Morph::Warp(img, field, k.gw, k.gh, nullptr);
    const RgbImage onGpu = Morph::Warp(img, field, k.gw, k.gh, &gpu);
    ExpectWithinOneLevel(onGpu.Bytes(), cpu.Bytes());
  }
}

}  // namespace

namespace {

using QuorvelTest::kMasks;
using QuorvelTest::MaskCase;

// Blur and morph warp of planes that are 0 beyond a blob work only around the blob; a speck in two
// opposite corners makes them work on the whole frame. Where the specks do not reach, both give the same
// bits, and beyond the blob's reach the confined forms give exact zeros and the input's own bytes.
class GpuConfinement : public GpuAgreement {};

TEST_F(GpuConfinement, BlurOfABlobEqualsTheWholeFrame) {
  const int w = 53, h = 41, channels = 2;
  const double sigma = 2.0;
  const int r = 6;  // ceil(3 sigma)
  uint32_t seed = 3;
  for (const MaskCase& m : kMasks) {
    SCOPED_TRACE(m.name);
    const std::vector<float> blob = QuorvelTest::Mask(m, w, h, seed++);
    std::vector<float> sparse(size_t(w) * h * channels, 0.0f);
    for (size_t i = 0; i < blob.size(); ++i) sparse[i * channels + i % channels] = blob[i];
    std::vector<float> whole = sparse;
    whole[0] += 1e-3f;
    whole[whole.size() - 1] += 1e-3f;
    const std::vector<float> got = gpu.GaussianBlur(sparse, w, h, channels, sigma);
    const std::vector<float> all = gpu.GaussianBlur(whole, w, h, channels, sigma);
    ASSERT_EQ(got.size(), sparse.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if ((x <= r && y <= r) || (x >= w - 1 - r && y >= h - 1 - r)) continue;
        for (int c = 0; c < channels; ++c) {
          const size_t i = (size_t(y) * w + x) * channels + c;
          ASSERT_EQ(std::memcmp(&got[i], &all[i], sizeof(float)), 0) << x << "," << y << " channel " << c;
        }
      }
  }
}

TEST_F(GpuConfinement, MorphWarpOfABlobEqualsTheWholeFrame) {
  const int w = 55, h = 39, gw = 27, gh = 19;
  uint32_t seed = 11;
  for (const MaskCase& m : kMasks) {
    if (m.strayNaN) continue;  // a NaN displacement samples anywhere; the other cases keep to the blob
    for (const double amount : {0.05, -0.3}) {
      SCOPED_TRACE(testing::Message() << m.name << " amount " << amount);
      const RgbImage img = SharpImage(w, h, seed++);
      const std::vector<float> blob = QuorvelTest::Mask(m, gw, gh, seed++);
      std::vector<float> field(size_t(gw) * gh * 2);
      std::vector<double> asDoubles(field.size());
      for (size_t i = 0; i < blob.size(); ++i) {
        field[2 * i] = float(amount * blob[i]);
        field[2 * i + 1] = float(-0.7 * amount * blob[i]);
      }
      for (size_t i = 0; i < field.size(); ++i) asDoubles[i] = field[i];
      std::vector<float> whole = field;
      for (const size_t corner : {size_t{0}, whole.size() - 2}) {
        if (whole[corner] == 0) whole[corner] = 1e-12f;
      }
      const std::vector<uint8_t> got = gpu.MorphWarp(field, gw, gh, img.Pixels(), w, h);
      EXPECT_EQ(got, gpu.MorphWarp(whole, gw, gh, img.Pixels(), w, h));
      ExpectWithinOneLevel(got, Morph::Warp(img, asDoubles, gw, gh, nullptr).Bytes());
    }
  }
}

// A displacement that is not finite or is huge sends its samples anywhere, yet every tap stays inside the
// uploaded part of the frame; pixels whose taps miss the cell keep their bytes.
TEST_F(GpuConfinement, MorphWarpOfExtremeDisplacementsKeepsToTheFrame) {
  const int w = 40, h = 30, gw = 9, gh = 7;
  const RgbImage img = SharpImage(w, h, 29);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float value : {nan, inf, -inf, 1e30f, -1e30f, 3e9f}) {
    for (const int axis : {0, 1}) {
      SCOPED_TRACE(testing::Message() << value << " on axis " << axis);
      std::vector<float> field(size_t(gw) * gh * 2, 0.0f);
      field[(size_t(3) * gw + 4) * 2 + size_t(axis)] = value;  // cell (4, 3)
      const std::vector<uint8_t> got = gpu.MorphWarp(field, gw, gh, img.Pixels(), w, h);
      ASSERT_EQ(got.size(), img.Bytes().size());
      EXPECT_EQ(got, gpu.MorphWarp(field, gw, gh, img.Pixels(), w, h));
      // Cell 4 of 9 is read by columns 16..23 of 40, cell 3 of 7 by rows 11..18 of 30.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          if (x >= 14 && x < 26 && y >= 9 && y < 21) continue;
          for (int c = 0; c < 3; ++c) {
            const size_t i = (size_t(y) * w + x) * 3 + c;
            ASSERT_EQ(got[i], img.Bytes()[i]) << x << "," << y;
          }
        }
    }
  }
}

}  // namespace
