#include "core/pipeline/Morph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "core/errors/Exceptions.h"
#include "core/pipeline/MorphRows.h"
#include "core/pipeline/MorphTriangles.h"
#include "support/FakeBackends.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using Imaging::PixelArray;
using Imaging::RgbImage;
using QuorvelTest::FakeComputeBackend;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A frame whose every pixel differs from its neighbours in each channel.
RgbImage Pattern(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 3];
      p[0] = uint8_t((x * 37 + y * 11) % 256);
      p[1] = uint8_t((x * 5 + y * 61 + 7) % 256);
      p[2] = uint8_t((x * x + 3 * y) % 256);
    }
  }
  return RgbImage(w, h, std::move(px));
}

uint8_t At(const RgbImage& img, int x, int y, int c) {
  return img.Bytes()[(size_t(y) * img.Width() + x) * 3 + c];
}

// Keeps the field the warp was given.
struct RecordingGpu : FakeComputeBackend {
  std::vector<float> field;
  std::vector<uint8_t> MorphWarp(std::span<const float> f, int32_t mapW, int32_t mapH, const PixelArray& src,
                                 int32_t w, int32_t h) override {
    field.assign(f.begin(), f.end());
    return FakeComputeBackend::MorphWarp(f, mapW, mapH, src, w, h);
  }
};

// Two triangles over points 0..3 at the corners of a square reaching past the frame on every side.
struct WholeFrame {
  std::vector<MeshPoint> points = std::vector<MeshPoint>(478, MeshPoint{0.5, 0.5});
  std::vector<MorphOffset> offsets = std::vector<MorphOffset>(468);
  std::vector<uint16_t> triangles = {0, 1, 2, 0, 2, 3};
  WholeFrame() {
    points[0] = {-0.25, -0.25};
    points[1] = {1.25, -0.25};
    points[2] = {1.25, 1.25};
    points[3] = {-0.25, 1.25};
  }
  void Uniform(double dx, double dy) {
    for (int i = 0; i < 4; ++i) offsets[i] = {dx, dy};
  }
};

}  // namespace

TEST(Morph, FieldSizeAndBlurFollowTheFrame) {
  struct Case {
    int w, h, gw, gh;
    double sigma;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 1.0},    {3, 5, 1, 2, 1.0},     {2, 3, 1, 1, 1.0},
      {111, 2, 55, 1, 1.0}, {220, 4, 110, 2, 2.0}, {1280, 720, 640, 360, 640 / 55.0},
  };
  const std::vector<MeshPoint> points(478);
  const std::vector<MorphOffset> offsets(468);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(Morph::FieldSide(c.w), c.gw);
    EXPECT_EQ(Morph::FieldSide(c.h), c.gh);
    RecordingGpu gpu;
    Morph::FieldEma ema(0.25);
    const RgbImage out = Morph::Apply(Pattern(c.w, c.h), points, offsets, Triangles, &gpu, &ema);
    ASSERT_EQ(gpu.calls.size(), 2u);
    EXPECT_EQ(gpu.calls[0].op, "GaussianBlur");
    EXPECT_EQ(gpu.calls[0].args, (std::vector<double>{double(c.gw), double(c.gh), 2, c.sigma}));
    EXPECT_EQ(gpu.calls[1].op, "MorphWarp");
    EXPECT_EQ(gpu.calls[1].args, (std::vector<double>{double(c.gw), double(c.gh), double(c.w), double(c.h)}));
    EXPECT_EQ(gpu.field.size(), size_t(c.gw) * c.gh * 2);
    ASSERT_TRUE(ema.State);
    EXPECT_EQ(ema.State->size(), size_t(c.gw) * c.gh * 2);
    EXPECT_EQ(out.Width(), c.w);
    EXPECT_EQ(out.Height(), c.h);
  }
}

TEST(Morph, RasteriseInterpolatesOverTheTriangle) {
  // On a 4x4 field the triangle (0, 0), (1, 0), (0, 1) scales to (0, 0), (4, 0), (0, 4): the cells with
  // k + j <= 3 are inside (those with k + j = 3 have their centre on the long edge). Offsets (0, 0),
  // (1, 0) and (0, 1) at its corners make dx the second and dy the third barycentric weight.
  std::vector<MeshPoint> p(3);
  p[0] = {0, 0};
  p[1] = {1, 0};
  p[2] = {0, 1};
  const std::vector<MorphOffset> o = {{0, 0}, {1, 0}, {0, 1}};
  for (const std::vector<uint16_t>& tri : {std::vector<uint16_t>{0, 1, 2}, std::vector<uint16_t>{0, 2, 1}}) {
    SCOPED_TRACE(tri[1] == 1 ? "counter-clockwise" : "clockwise");
    const std::vector<double> f = Morph::Rasterise(p, o, tri, 4, 4);
    ASSERT_EQ(f.size(), 32u);
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) {
        const size_t at = size_t(j * 4 + k) * 2;
        const bool inside = k + j <= 3;
        EXPECT_EQ(f[at], inside ? (k + 0.5) / 4 : 0) << k << "," << j;
        EXPECT_EQ(f[at + 1], inside ? (j + 0.5) / 4 : 0) << k << "," << j;
      }
    }
  }
}

TEST(Morph, RasteriseEdgeCases) {
  std::vector<MeshPoint> p(6);
  p[0] = p[3] = {0, 0};
  p[1] = p[4] = {1, 0};
  p[2] = p[5] = {0, 1};
  std::vector<MorphOffset> o(6, MorphOffset{0.5, 0.25});
  for (int i = 3; i < 6; ++i) o[i] = {-1, 2};

  // Of two triangles over the same cells the later one wins.
  auto f = Morph::Rasterise(p, o, std::vector<uint16_t>{0, 1, 2, 3, 5, 4}, 2, 2);
  EXPECT_EQ(f, (std::vector<double>{-1, 2, -1, 2, -1, 2, 0, 0}));
  f = Morph::Rasterise(p, o, std::vector<uint16_t>{3, 4, 5, 0, 1, 2}, 2, 2);
  EXPECT_EQ(f, (std::vector<double>{0.5, 0.25, 0.5, 0.25, 0.5, 0.25, 0, 0}));

  // A trailing incomplete triangle is ignored; a degenerate one covers nothing.
  std::vector<MeshPoint> same(3, MeshPoint{0.3, 0.3});
  EXPECT_EQ(Morph::Rasterise(same, o, std::vector<uint16_t>{0, 1, 2}, 2, 2), std::vector<double>(8, 0.0));
  EXPECT_EQ(Morph::Rasterise(p, o, std::vector<uint16_t>{0, 1}, 2, 2), std::vector<double>(8, 0.0));
  std::vector<MeshPoint> line = {{0, 0}, {0.5, 0.5}, {1, 1}};
  EXPECT_EQ(Morph::Rasterise(line, o, std::vector<uint16_t>{0, 1, 2}, 2, 2), std::vector<double>(8, 0.0));

  // Non-finite points cover nothing; triangles reaching past the field are cut to it.
  std::vector<MeshPoint> bad = {{kNaN, 0}, {1, 0}, {0, 1}};
  EXPECT_EQ(Morph::Rasterise(bad, o, std::vector<uint16_t>{0, 1, 2}, 2, 2), std::vector<double>(8, 0.0));
  bad[0] = {-std::numeric_limits<double>::infinity(), 0};
  EXPECT_EQ(Morph::Rasterise(bad, o, std::vector<uint16_t>{0, 1, 2}, 2, 2), std::vector<double>(8, 0.0));
  std::vector<MeshPoint> big = {{-1e12, -1e12}, {1e12, -1e12}, {0, 1e12}};
  EXPECT_EQ(Morph::Rasterise(big, o, std::vector<uint16_t>{0, 1, 2}, 2, 2),
            (std::vector<double>{0.5, 0.25, 0.5, 0.25, 0.5, 0.25, 0.5, 0.25}));

  // An index past the points or the offsets fails.
  EXPECT_THROW(Morph::Rasterise(p, o, std::vector<uint16_t>{0, 1, 6}, 2, 2), IndexOutOfRangeError);
  EXPECT_THROW(Morph::Rasterise(p, std::vector<MorphOffset>(2), std::vector<uint16_t>{0, 1, 2}, 2, 2),
               IndexOutOfRangeError);
  EXPECT_THROW(Morph::Rasterise(p, o, std::vector<uint16_t>{}, 0, 2), ArgumentError);
}

TEST(Morph, NeckDisplacementFillsTheBandBelowTheChin) {
  // A 4x8 field; mask column 0 at 0.5, column 1 at 0.25, threshold 0.5: field column 0 samples 0.5, the
  // others less. Chin at 0.1875 (row 1's centre), ramp 0.5: rows 2..5 lie in the band.
  const std::vector<float> mask = {0.5f, 0.25f, 0.5f, 0.25f};
  std::vector<double> f(4 * 8 * 2, 0.0);
  Morph::AddNeckDisplacement(f, 4, 8, mask, 2, 0.1875, 0.5, 0.1, 0.5, 0.5, 0.5);
  const double ramps[8] = {0, 0, 0.75, 0.5, 0.25, 0, 0, 0};  // 1 - (v - 0.1875)/0.5, clamped
  for (int j = 0; j < 8; ++j) {
    for (int k = 0; k < 4; ++k) {
      const size_t at = size_t(j * 4 + k) * 2;
      const double s = k == 0 ? 0.5 * ramps[j] : 0;
      EXPECT_NEAR(f[at], (0.5 - 0.125) * 0.5 * s, 1e-15) << k << "," << j;  // towards the centre line
      EXPECT_NEAR(f[at + 1], -0.1 * s, 1e-15) << k << "," << j;             // upwards
    }
  }
  // The ramp ends exactly one ramp length below the chin.
  EXPECT_EQ(f[(5 * 4) * 2 + 1], 0);

  // It adds into what is there; no ramp, no neck.
  std::vector<double> g(4 * 8 * 2, 1.0);
  Morph::AddNeckDisplacement(g, 4, 8, mask, 2, 0.1875, 0.5, 0.1, 0.5, 0, 0.5);
  EXPECT_EQ(g, std::vector<double>(64, 1.0));
  Morph::AddNeckDisplacement(g, 4, 8, mask, 2, 0.1875, 0.5, 0.1, 0.5, 0.5, 0.5);
  EXPECT_NEAR(g[(2 * 4) * 2 + 1], 1 - 0.1 * 0.375, 1e-15);

  // A mask of no size or too few values fails once it is sampled.
  EXPECT_THROW(Morph::AddNeckDisplacement(f, 4, 8, mask, 0, 0.1875, 0.5, 0.1, 0.5, 0.5, 0.5), ArgumentError);
  EXPECT_THROW(Morph::AddNeckDisplacement(f, 4, 8, mask, 3, 0.1875, 0.5, 0.1, 0.5, 0.5, 0.5),
               IndexOutOfRangeError);
  EXPECT_THROW(Morph::AddNeckDisplacement(std::span<double>(f).first(10), 4, 8, mask, 2, 0.1875, 0.5, 0.1,
                                          0.5, 0.5, 0.5),
               IndexOutOfRangeError);
}

TEST(Morph, SamplersClampTapsAndKeepFractions) {
  // Field of 2x1 cells: (0, 0) and (1, -1).
  const std::vector<double> field = {0, 0, 1, -1};
  struct Case {
    double u, dx;
  };
  for (const Case c : {Case{0.25, 0}, Case{0.5, 0.5}, Case{0.625, 0.75}, Case{0.75, 1}, Case{0, 0},
                       Case{1, 1}, Case{-3, 0}, Case{7, 1}}) {
    const auto d = Morph::SampleField(field, 2, 1, c.u, 0.9);
    EXPECT_DOUBLE_EQ(d[0], c.dx) << c.u;
    EXPECT_DOUBLE_EQ(d[1], -c.dx) << c.u;
  }

  // Image 3x2: row 0 grey 0, 100, 200; row 1 grey 50, 150, 250.
  std::vector<uint8_t> px;
  for (int v : {0, 100, 200, 50, 150, 250}) px.insert(px.end(), {uint8_t(v), uint8_t(v), uint8_t(255 - v)});
  const RgbImage img(3, 2, std::move(px));
  struct Rgb {
    double x, y, want;
  };
  for (const Rgb c : {Rgb{0, 0, 0}, Rgb{0.5, 0, 50}, Rgb{1.25, 0.5, 150}, Rgb{-0.5, 0, 0}, Rgb{2.5, 1, 250},
                      Rgb{-100, 50, 50}, Rgb{1, -0.75, 100}}) {
    const auto s = Morph::SampleRgb(img, c.x, c.y);
    EXPECT_DOUBLE_EQ(s[0], c.want) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(s[2], 255 - c.want) << c.x << "," << c.y;
  }

  const std::vector<float> mask = {0, 1, 0.5f, 0.25f};
  EXPECT_DOUBLE_EQ(Morph::SampleMask(mask, 2, 0.5, 0.25), 0.5);
  EXPECT_DOUBLE_EQ(Morph::SampleMask(mask, 2, 0.5, 0.5), 0.4375);
  EXPECT_DOUBLE_EQ(Morph::SampleMask(mask, 2, 0.9, 0.9), 0.25);

  // NaN and huge coordinates never reach an index: NaN stays NaN, huge values take the edge.
  EXPECT_TRUE(std::isnan(Morph::SampleRgb(img, kNaN, 0)[0]));
  EXPECT_DOUBLE_EQ(Morph::SampleRgb(img, 1e300, -1e300)[0], 200);
  EXPECT_TRUE(std::isnan(Morph::SampleField(field, 2, 1, kNaN, 0.5)[0]));

  EXPECT_THROW(Morph::SampleRgb(RgbImage(0, 0, std::vector<uint8_t>{}), 0, 0), ArgumentError);
  EXPECT_THROW(Morph::SampleField(field, 2, 2, 0.5, 0.5), IndexOutOfRangeError);
  EXPECT_THROW(Morph::SampleMask(mask, 0, 0.5, 0.5), ArgumentError);
  EXPECT_THROW(Morph::SampleMask(mask, 3, 0.5, 0.5), IndexOutOfRangeError);
}

TEST(Morph, ZeroFieldIsAnExactIdentity) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 5}, std::pair{37, 23}, std::pair{64, 48}}) {
    const RgbImage img = Pattern(w, h);
    const int gw = Morph::FieldSide(w), gh = Morph::FieldSide(h);
    const RgbImage out = Morph::Warp(img, std::vector<double>(size_t(gw) * gh * 2, 0.0), gw, gh, nullptr);
    EXPECT_EQ(*out.Pixels(), *img.Pixels()) << w << "x" << h;
  }
}

TEST(Morph, UniformFieldMovesContentByItsDisplacement) {
  // 8x4 frame, 4x2 field: a displacement of (dx, dy) in frame fractions moves content by
  // (8 dx, 4 dy) pixels; where the source lies outside the frame the edge continues.
  struct Case {
    double dx, dy;
    int px, py;
  };
  const RgbImage img = Pattern(8, 4);
  for (const Case c :
       {Case{0.25, 0, 2, 0}, Case{-0.125, 0, -1, 0}, Case{0, 0.25, 0, 1}, Case{0.125, -0.5, 1, -2}}) {
    SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy);
    std::vector<double> field;
    for (int i = 0; i < 8; ++i) field.insert(field.end(), {c.dx, c.dy});
    const RgbImage out = Morph::Warp(img, field, 4, 2, nullptr);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) {
        const int sx = std::clamp(x - c.px, 0, 7), sy = std::clamp(y - c.py, 0, 3);
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(At(out, x, y, ch), At(img, sx, sy, ch)) << x << "," << y;
      }
    }
  }
}

TEST(Morph, HalfPixelShiftRoundsHalfToEven) {
  const std::vector<uint8_t> row = {10, 11, 12, 13};
  std::vector<uint8_t> px;
  for (uint8_t v : row) px.insert(px.end(), {v, v, v});
  const RgbImage img(4, 1, std::move(px));
  const std::vector<double> field = {0.125, 0, 0.125, 0};  // half a pixel to the right
  const RgbImage out = Morph::Warp(img, field, 2, 1, nullptr);
  // 10, then 10.5 -> 10, 11.5 -> 12, 12.5 -> 12.
  EXPECT_EQ(At(out, 0, 0, 0), 10);
  EXPECT_EQ(At(out, 1, 0, 0), 10);
  EXPECT_EQ(At(out, 2, 0, 0), 12);
  EXPECT_EQ(At(out, 3, 0, 0), 12);
}

TEST(Morph, WarpOnTheGpuTakesTheFieldAsFloats) {
  RecordingGpu gpu;
  gpu.bytesResult = [](const std::string&, size_t n) { return std::vector<uint8_t>(n, 7); };
  const RgbImage img = Pattern(4, 2);
  const std::vector<double> field = {0.1, -0.2, 1.0 / 3, 1e-40};
  const RgbImage out = Morph::Warp(img, field, 2, 1, &gpu);
  EXPECT_EQ(gpu.field, (std::vector<float>{0.1f, -0.2f, float(1.0 / 3), float(1e-40)}));
  ASSERT_EQ(gpu.calls.size(), 1u);
  EXPECT_EQ(gpu.calls[0].args, (std::vector<double>{2, 1, 4, 2}));
  EXPECT_EQ(*out.Pixels(), std::vector<uint8_t>(24, 7));
  EXPECT_EQ(out.Width(), 4);

  // A result of the wrong size is refused, not wrapped.
  gpu.bytesResult = [](const std::string&, size_t n) { return std::vector<uint8_t>(n - 1, 7); };
  EXPECT_THROW(Morph::Warp(img, field, 2, 1, &gpu), ArgumentError);
}

TEST(Morph, FieldEmaDecaysTowardsAConstantFieldAndRestartsOnResize) {
  Morph::FieldEma ema(0.25);
  EXPECT_FALSE(ema.State);
  const std::vector<double> zero(6, 0.0), one(6, 1.0);
  const std::vector<double>& first = ema.Smooth(zero, 3, 1);
  EXPECT_EQ(first, zero);
  EXPECT_EQ(&first, &*ema.State);
  // After n frames of 1 the old part is 0.75^n.
  for (double want : {0.25, 0.4375, 0.578125, 0.68359375}) {
    EXPECT_EQ(ema.Smooth(one, 3, 1), std::vector<double>(6, want));
  }
  // A field of another size starts the average again.
  const std::vector<double> bigger(8, 3.0);
  EXPECT_EQ(ema.Smooth(bigger, 4, 1), bigger);
  EXPECT_EQ(ema.Smooth(std::vector<double>(8, 7.0), 4, 1), std::vector<double>(8, 4.0));
  // So does one of the same length turned (4x1, then 1x4), in every form of the update.
  EXPECT_EQ(ema.Smooth(bigger, 1, 4), bigger);
  EXPECT_EQ(ema.Width, 1);
  EXPECT_EQ(ema.Height, 4);
  EXPECT_EQ(ema.SmoothReference(std::vector<double>(8, 5.0), 4, 1), std::vector<double>(8, 5.0));
  EXPECT_EQ(ema.SmoothCells(bigger, 1, 4, Imaging::PixelRect{0, 0, 1, 4}), bigger);
  EXPECT_EQ(ema.SmoothCells(std::vector<double>(8, 7.0), 1, 4, Imaging::PixelRect{0, 0, 1, 4}),
            std::vector<double>(8, 4.0));
  ema.Reset();
  EXPECT_FALSE(ema.State);
  EXPECT_EQ(ema.Smooth(one, 3, 1), one);
}

TEST(Morph, AFieldOfTheSameLengthTurnedRestartsTheAverage) {
  // A 16x8 frame (an 8x4 field) and then an 8x16 one (4x8): the same number of cells laid out
  // differently, so the second frame's field starts the average again, as if it were the first.
  WholeFrame mesh;
  Morph::FieldEma ema(0.25);
  mesh.Uniform(0.125, 0);
  Morph::Apply(Pattern(16, 8), mesh.points, mesh.offsets, mesh.triangles, nullptr, &ema);
  ASSERT_TRUE(ema.State);
  ASSERT_EQ(ema.State->size(), 8u * 4 * 2);

  mesh.Uniform(0, 0.0625);
  const RgbImage turned = Pattern(8, 16);
  Morph::FieldEma fresh(0.25);
  const RgbImage want = Morph::Apply(turned, mesh.points, mesh.offsets, mesh.triangles, nullptr, &fresh);
  FakeComputeBackend backend;
  for (FakeComputeBackend* gpu : {static_cast<FakeComputeBackend*>(nullptr), &backend}) {
    Morph::FieldEma again = ema;
    const RgbImage got = Morph::Apply(turned, mesh.points, mesh.offsets, mesh.triangles, gpu, &again);
    ASSERT_TRUE(again.State);
    EXPECT_EQ(*again.State, *fresh.State) << (gpu ? "gpu" : "processor");
    if (!gpu) {
      EXPECT_EQ(*got.Pixels(), *want.Pixels());
    }
  }
  // The plain reference form likewise (no neck: a mask below the threshold everywhere).
  const std::vector<float> noNeck(4, 0.0f);
  const Morph::NeckParams neck{0.5, 0.5, 0, 0, 0.1, 0.4};
  Morph::FieldEma plain = ema;
  Morph::FieldEma plainFresh(0.25);
  Morph::ApplyReference(turned, mesh.points, mesh.offsets, mesh.triangles, noNeck, 2, neck, &plain);
  Morph::ApplyReference(turned, mesh.points, mesh.offsets, mesh.triangles, noNeck, 2, neck, &plainFresh);
  ASSERT_TRUE(plain.State);
  EXPECT_EQ(*plain.State, *plainFresh.State);
}

TEST(Morph, ApplyMovesTheFaceByItsOffsets) {
  // Offsets of (2/16, 0) on a triangle pair covering the frame: after blurring the uniform field content
  // moves two pixels to the right (backward warp: output x samples input x - 2).
  WholeFrame mesh;
  mesh.Uniform(0.125, 0);
  const RgbImage img = Pattern(16, 8);
  Morph::FieldEma ema(0.25);
  const RgbImage out = Morph::Apply(img, mesh.points, mesh.offsets, mesh.triangles, nullptr, &ema);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(At(out, x, y, ch), At(img, std::max(x - 2, 0), y, ch));
    }
  }
  ASSERT_TRUE(ema.State);
  ASSERT_EQ(ema.State->size(), 8u * 4 * 2);
  for (size_t i = 0; i < ema.State->size(); i += 2) {
    EXPECT_NEAR((*ema.State)[i], 0.125, 1e-15);
    EXPECT_EQ((*ema.State)[i + 1], 0);
  }

  // Zero offsets leave every pixel as it was, with or without an average.
  mesh.Uniform(0, 0);
  EXPECT_EQ(*Morph::Apply(img, mesh.points, mesh.offsets, mesh.triangles, nullptr, nullptr).Pixels(),
            *img.Pixels());
}

TEST(Morph, ApplyWithTheNeckLiftsOnlyBelowTheChin) {
  // No offsets, a neck mask of 1 everywhere: the smoothed field (before the blur) is zero above the chin
  // and beyond one ramp length below it, and lifts the band between.
  WholeFrame mesh;
  const std::vector<float> mask(16 * 16, 1.0f);
  const Morph::NeckParams neck{0.25, 0.5, 0.2, 0.5, 0.5, 0.4};
  Morph::FieldEma ema(0.25);
  const RgbImage img = Pattern(32, 32);
  const RgbImage out =
      Morph::Apply(img, mesh.points, mesh.offsets, mesh.triangles, mask, 16, neck, nullptr, &ema);
  ASSERT_TRUE(ema.State);
  const auto& f = *ema.State;
  ASSERT_EQ(f.size(), 16u * 16 * 2);
  for (int j = 0; j < 16; ++j) {
    const double v = (j + 0.5) / 16;
    const bool band = v > 0.25 && v < 0.75;
    for (int k = 0; k < 16; ++k) {
      const double dy = f[size_t(j * 16 + k) * 2 + 1];
      if (band) {
        EXPECT_LT(dy, 0) << k << "," << j;
      } else {
        EXPECT_EQ(dy, 0) << k << "," << j;
      }
    }
  }
  // The top row, out of the blur's reach of the band, stays; pixels in the band change.
  for (int x = 0; x < 32; ++x) {
    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(At(out, x, 0, ch), At(img, x, 0, ch));
  }
  EXPECT_NE(*out.Pixels(), *img.Pixels());
}

TEST(Morph, RasteriseScalesEachAxisByItsOwnFieldSide) {
  // An 8x4 field; the triangle's corners scale to the cells (1.25, 0.75), (5.25, 0.75) and (1.25, 2.75):
  // legs of 4 cells across and 2 down, starting inside a cell, so the cells of column 1 and row 1 whose
  // centres lie past the corner are covered. Offsets (0, 0), (1, 0), (0, 1) make dx the share along the
  // first leg and dy along the second.
  std::vector<MeshPoint> p = {{1.25 / 8, 0.75 / 4}, {5.25 / 8, 0.75 / 4}, {1.25 / 8, 2.75 / 4}};
  const std::vector<MorphOffset> o = {{0, 0}, {1, 0}, {0, 1}};
  const std::vector<double> f = Morph::Rasterise(p, o, std::vector<uint16_t>{0, 1, 2}, 8, 4);
  ASSERT_EQ(f.size(), 64u);
  int covered = 0;
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 8; ++k) {
      const double a = (k + 0.5 - 1.25) / 4, b = (j + 0.5 - 0.75) / 2;
      const bool inside = a >= 0 && b >= 0 && a + b <= 1;
      covered += inside;
      const size_t at = size_t(j * 8 + k) * 2;
      EXPECT_NEAR(f[at], inside ? a : 0, 1e-15) << k << "," << j;
      EXPECT_NEAR(f[at + 1], inside ? b : 0, 1e-15) << k << "," << j;
    }
  }
  EXPECT_EQ(covered, 4);  // (1, 1), (2, 1), (3, 1) and (1, 2)
}

// The field is written by many grid rows at once; every cell must still hold the last triangle in order
// that covers it, as when the triangles are laid one after another. Random, heavily overlapping triangles,
// some reaching past the grid and one with a NaN corner, on odd grid sizes that split into several chunks.
TEST(Morph, RasteriseEqualsTheTriangleByTriangleForm) {
  uint32_t seed = 11u;
  const auto unit = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / double(1u << 24);
  };
  std::vector<MeshPoint> p(120);
  std::vector<MorphOffset> o(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    p[i] = {unit() * 1.4 - 0.2, unit() * 1.4 - 0.2};
    o[i] = {unit() * 6 - 3, unit() * 6 - 3};
  }
  p[7].Y = kNaN;
  // Offsets that are not finite reach the cells they cover as they are.
  o[3].Dx = kNaN;
  o[5].Dy = std::numeric_limits<double>::infinity();
  std::vector<uint16_t> tri;
  for (int t = 0; t < 300; ++t)
    for (int c = 0; c < 3; ++c) tri.push_back(uint16_t(unit() * double(p.size())));
  for (const auto& [gw, gh] : {std::pair{61, 301}, std::pair{7, 1}, std::pair{1, 5}, std::pair{333, 97}}) {
    SCOPED_TRACE(std::to_string(gw) + "x" + std::to_string(gh));
    const std::vector<double> fast = Morph::Rasterise(p, o, tri, gw, gh);
    const std::vector<double> plain = Morph::RasteriseReference(p, o, tri, gw, gh);
    ASSERT_EQ(fast.size(), plain.size());
    EXPECT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(double)), 0);
    EXPECT_NE(std::count(plain.begin(), plain.end(), 0.0), std::ptrdiff_t(plain.size()));
    // Every twin of the cells' loop that this processor runs, the plain generic one included.
    for (const MorphRows* twin : AvailableMorphRows()) {
      const std::vector<double> got = Morph::RasteriseWith(*twin, p, o, tri, gw, gh);
      ASSERT_EQ(got.size(), plain.size());
      EXPECT_EQ(std::memcmp(got.data(), plain.data(), got.size() * sizeof(double)), 0) << twin->name;
    }
  }
  // Slivers and nearly flat edges, where each row's span is narrowed by the crossings of edges that are
  // almost along the rows, and one triangle whose corners lie far outside the grid.
  const std::vector<MeshPoint> sp = {{0.1, 0.1},    {0.9, 0.1 + 1e-9},  {0.5, 0.1 + 2e-9}, {0.2, 0.2},
                                     {0.8, 0.9},    {0.2 + 1e-7, 0.2},  {0.3, 0.05},       {0.3003, 0.95},
                                     {0.3001, 0.5}, {-4e3, -3e3},       {5e3, 0.5},        {0.5, 7e3},
                                     {0.45, 0.4},   {0.55, 0.4 + 1e-4}, {0.5, 0.40005}};
  std::vector<MorphOffset> so(sp.size());
  for (size_t i = 0; i < so.size(); ++i) so[i] = {unit() - 0.5, unit() - 0.5};
  const std::vector<uint16_t> slivers = {0, 1, 2, 2, 1, 0,  3,  4,  5,  5,  4,  3,  6, 7,
                                         8, 8, 7, 6, 9, 10, 11, 12, 13, 14, 14, 13, 12};
  for (const auto& [gw, gh] : {std::pair{640, 360}, std::pair{97, 333}, std::pair{1, 1}}) {
    SCOPED_TRACE("slivers " + std::to_string(gw) + "x" + std::to_string(gh));
    const std::vector<double> plain = Morph::RasteriseReference(sp, so, slivers, gw, gh);
    for (const MorphRows* twin : AvailableMorphRows()) {
      const std::vector<double> got = Morph::RasteriseWith(*twin, sp, so, slivers, gw, gh);
      EXPECT_EQ(std::memcmp(got.data(), plain.data(), got.size() * sizeof(double)), 0) << twin->name;
    }
    const std::vector<double> fast = Morph::Rasterise(sp, so, slivers, gw, gh);
    EXPECT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(double)), 0);
  }

  // A bad index fails both forms alike, wherever it sits.
  tri.push_back(0);
  tri.push_back(uint16_t(p.size()));
  tri.push_back(1);
  EXPECT_THROW(Morph::Rasterise(p, o, tri, 9, 9), IndexOutOfRangeError);
  EXPECT_THROW(Morph::RasteriseReference(p, o, tri, 9, 9), IndexOutOfRangeError);
}
