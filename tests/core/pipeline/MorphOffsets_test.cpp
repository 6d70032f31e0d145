#include "core/pipeline/MorphOffsets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "core/errors/Exceptions.h"
#include "support/Expect.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::Parameters::ParameterBundle;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A synthetic face: iris A around (0.375, 0.375), iris B around (0.625, 0.375), so the eye distance is 0.25;
// point 168 at (0.5, 0.0625) and the chin 152 at (0.5, 0.9375) put the centre line at x = 0.5 and the
// middle height at 0.5. Every other mesh point waits in the corner, outside every region.
std::vector<MeshPoint> Face() {
  std::vector<MeshPoint> p(478, MeshPoint{0.0625, 0.0625});
  const double ring[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int i = 0; i < 5; ++i) {
    p[468 + i] = {0.375 + ring[i][0] / 64, 0.375 + ring[i][1] / 64};
    p[473 + i] = {0.625 + ring[i][0] / 64, 0.375 + ring[i][1] / 64};
  }
  p[168] = {0.5, 0.0625};
  p[152] = {0.5, 0.9375};
  return p;
}

constexpr double e = 0.25;

struct Probe {
  int index;
  MeshPoint at;
  double dx, dy;  // expected offset
};

struct SliderCase {
  const char* name;
  std::function<void(ParameterBundle&)> set;
  std::vector<Probe> probes;  // every other point must stay at (0, 0)
};

void ExpectOnly(const std::vector<MorphOffset>& offsets, const std::vector<Probe>& probes) {
  ASSERT_EQ(offsets.size(), 468u);
  std::map<int, const Probe*> byIndex;
  for (const auto& p : probes) byIndex[p.index] = &p;
  for (int i = 0; i < 468; ++i) {
    const auto it = byIndex.find(i);
    const double dx = it == byIndex.end() ? 0.0 : it->second->dx;
    const double dy = it == byIndex.end() ? 0.0 : it->second->dy;
    EXPECT_NEAR(offsets[i].Dx, dx, 1e-12) << "point " << i;
    EXPECT_NEAR(offsets[i].Dy, dy, 1e-12) << "point " << i;
  }
}

}  // namespace

TEST(MorphOffsets, TooFewPointsIsAnArgumentError) {
  const ParameterBundle b = ParameterBundle{}.With([](ParameterBundle& x) { x.FaceSlim = 1; });
  for (size_t n : {0u, 300u, 477u}) {
    std::vector<MeshPoint> p = Face();
    p.resize(n);
    EXPECT_EQ(QuorvelTest::MessageOf<ArgumentError>([&] { MorphOffsets::Accumulate(p, b); }),
              "points must have at least 478 entries; got " + std::to_string(n));
  }
  // Even a bundle that asks for nothing checks the length first.
  std::vector<MeshPoint> few(10);
  EXPECT_THROW(MorphOffsets::Accumulate(few, ParameterBundle{}), ArgumentError);

  // 478 points are enough, and points past 477 are never read.
  std::vector<MeshPoint> more = Face();
  more.push_back({kNaN, kNaN});
  const auto a = MorphOffsets::Accumulate(Face(), b);
  const auto c = MorphOffsets::Accumulate(more, b);
  ASSERT_TRUE(a && c);
  EXPECT_EQ(*a, *c);
}

TEST(MorphOffsets, NothingToDo) {
  ParameterBundle neckOnly;
  neckOnly.NeckTighten = 1;
  neckOnly.Younger = 1;
  EXPECT_FALSE(MorphOffsets::Accumulate(Face(), neckOnly));

  ParameterBundle disabled;
  disabled.Chin = 1;
  disabled.Enabled = false;
  EXPECT_FALSE(MorphOffsets::Accumulate(Face(), disabled));

  // Irises that coincide give no eye distance to measure the regions by.
  ParameterBundle chin;
  chin.Chin = 1;
  std::vector<MeshPoint> p = Face();
  for (int i = 473; i < 478; ++i) p[i] = {p[i - 5].X + 0.00005, p[i - 5].Y};
  EXPECT_FALSE(MorphOffsets::Accumulate(p, chin));
  for (int i = 473; i < 478; ++i) p[i] = {p[i - 5].X + 0.0002, p[i - 5].Y};
  EXPECT_TRUE(MorphOffsets::Accumulate(p, chin));

  // NaN counts as set and travels into the offsets.
  ParameterBundle nan;
  nan.FaceSlim = kNaN;
  const auto o = MorphOffsets::Accumulate(Face(), nan);
  ASSERT_TRUE(o);
  EXPECT_TRUE(std::isnan((*o)[0].Dx));
}

TEST(MorphOffsets, FaceSlimSqueezesTowardsTheCentreLine) {
  std::vector<MeshPoint> p = Face();
  p[10] = {0.5, 0.3};   // on the centre line
  p[11] = {0.9, 0.7};   // 0.4 right of it
  p[12] = {0.25, 0.2};  // 0.25 left of it
  ParameterBundle b;
  b.FaceSlim = 1;
  const auto o = MorphOffsets::Accumulate(p, b);
  ASSERT_TRUE(o);
  EXPECT_EQ((*o)[10], (MorphOffset{0, 0}));
  EXPECT_NEAR((*o)[11].Dx, -0.056, 1e-15);
  EXPECT_NEAR((*o)[12].Dx, 0.035, 1e-15);
  EXPECT_NEAR((*o)[0].Dx, 0.14 * 0.4375, 1e-15);  // the corner
  EXPECT_NEAR((*o)[152].Dx, 0, 1e-15);
  for (const auto& d : *o) EXPECT_EQ(d.Dy, 0);
}

// Each slider at 1 on its own: a region's centre point moves with the full amount, a point half a radius
// away with half of it (smoothstep of 0.5), everything else stays.
TEST(MorphOffsets, EachSliderMovesItsRegionsOnly) {
  const double rEye = 0.68 * e, rNose = 0.62 * e, rChin = 0.7 * e, r55 = 0.55 * e;
  const MeshPoint B{0.625, 0.375}, A{0.375, 0.375}, M{0.5, 0.71875};
  const std::vector<SliderCase> cases = {
      {"EyeEnlarge",
       [](ParameterBundle& b) { b.EyeEnlarge = 1; },
       {{200, {B.X + rEye / 2, B.Y}, rEye / 2 * 0.75, 0},
        {201, {B.X, B.Y - rEye / 2}, 0, -rEye / 2 * 0.75},
        {202, B, 0, 0},                           // the anchor itself
        {203, {B.X + rEye * 1.0001, B.Y}, 0, 0},  // just outside
        {204, {A.X - rEye / 2, A.Y}, 0, 0}}},     // the other eye
      {"EyeEnlargeRt",
       [](ParameterBundle& b) { b.EyeEnlargeRt = 1; },
       {{200, {A.X - rEye / 2, A.Y}, -rEye / 2 * 0.75, 0}, {204, {B.X + rEye / 2, B.Y}, 0, 0}}},
      {"NoseWidth",
       [](ParameterBundle& b) { b.NoseWidth = 1; },
       {{4, {0.5625, 0.5625}, -0.0625 * 1.05, 0}, {200, {0.5625, 0.5625 + rNose / 2}, -0.0625 * 0.525, 0}}},
      {"Chin",
       [](ParameterBundle& b) { b.Chin = 1; },
       {{152, {0.5, 0.9375}, 0, -0.4375 * 0.78}, {200, {0.5 + rChin / 2, 0.9375}, 0, -0.4375 * 0.39}}},
      {"Cheek",
       [](ParameterBundle& b) { b.Cheek = 1; },
       {{280, {0.75, 0.625}, -0.25 * 0.4, -0.18 * e * 0.4},
        {50, {0.25, 0.625}, 0.25 * 0.4, -0.18 * e * 0.4},
        {200, {0.75, 0.625 + r55 / 2}, -0.25 * 0.2, -0.18 * e * 0.2}}},
      {"JawWidth",
       [](ParameterBundle& b) { b.JawWidth = 1; },
       {{397, {0.6875, 0.8125}, -0.1875 * 0.55, 0}, {172, {0.3125, 0.8125}, 0.1875 * 0.55, 0}}},
      {"JowlLift",
       [](ParameterBundle& b) { b.JowlLift = 1; },
       {{172, {0.1875, 0.6875}, 0.3125 * 0.6, -0.34 * e * 0.6},
        {136, {0.1875, 0.8125}, 0.3125 * 0.6, -0.34 * e * 0.6},
        {150, {0.3125, 0.8125}, 0.1875 * 0.6, -0.34 * e * 0.6},
        {149, {0.3125, 0.9375}, 0.1875 * 0.6, -0.34 * e * 0.6},
        {397, {0.8125, 0.6875}, -0.3125 * 0.6, -0.34 * e * 0.6},
        {365, {0.8125, 0.8125}, -0.3125 * 0.6, -0.34 * e * 0.6},
        {379, {0.6875, 0.8125}, -0.1875 * 0.6, -0.34 * e * 0.6},
        {378, {0.6875, 0.9375}, -0.1875 * 0.6, -0.34 * e * 0.6}}},
      {"Cheekbone",
       [](ParameterBundle& b) { b.Cheekbone = 1; },
       {{345, {0.8125, 0.5}, 0.3125 * 0.9, -0.32 * e * 0.9},
        {116, {0.1875, 0.5}, -0.3125 * 0.9, -0.32 * e * 0.9}}},
      {"BrowLift",
       [](ParameterBundle& b) { b.BrowLift = 1; },
       {{334, {0.625, 0.25}, 0, -0.32 * e * 1.6}, {105, {0.375, 0.25}, 0, -0.32 * e * 1.6}}},
      {"NoseLength",
       [](ParameterBundle& b) { b.NoseLength = 1; },
       {{4, {0.5625, 0.5625}, 0, -0.34 * e * 2.4}, {200, {0.5625 + rNose / 2, 0.5625}, 0, -0.34 * e * 1.2}}},
      {"LipSize",
       [](ParameterBundle& b) { b.LipSize = 1; },
       {{13, {0.5, 0.6875}, 0, 0},  // checked apart below
        {14, {0.5, 0.75}, 0, 0},
        {200, {M.X + r55 / 2, M.Y}, r55 / 2 * 0.9, 0},
        {201, {M.X, M.Y - r55 / 2}, 0, -r55 / 2 * 0.9}}},
      {"LipLength",
       [](ParameterBundle& b) { b.LipLength = 1; },
       {{13, {0.5, 0.6875}, 0, 0},
        {14, {0.5, 0.75}, 0, 0},
        {200, {M.X + r55 / 2, M.Y}, r55 / 2 * 0.7, 0},
        {201, {M.X, M.Y - r55 / 2}, 0, 0}}},
      {"LipWidth",
       [](ParameterBundle& b) { b.LipWidth = 1; },
       {{13, {0.5, 0.6875}, 0, 0},
        {14, {0.5, 0.75}, 0, 0},
        {200, {M.X + r55 / 2, M.Y}, 0, 0},
        {201, {M.X, M.Y - r55 / 2}, 0, -r55 / 2 * 0.8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MeshPoint> p = Face();
    for (const auto& probe : c.probes) p[probe.index] = probe.at;
    ParameterBundle b;
    c.set(b);
    const auto o = MorphOffsets::Accumulate(p, b);
    ASSERT_TRUE(o);
    std::vector<MorphOffset> got = *o;
    const bool lips = std::string(c.name).rfind("Lip", 0) == 0;
    if (lips) {
      // The lip points sit 1/32 above and below M: LipSize and LipWidth part them vertically, LipLength
      // (horizontal only) leaves them.
      const bool vertical = std::string(c.name) != "LipLength";
      EXPECT_EQ(got[13].Dx, 0);
      EXPECT_EQ(got[14].Dx, 0);
      EXPECT_EQ(got[13].Dy < 0, vertical);
      EXPECT_EQ(got[14].Dy > 0, vertical);
      EXPECT_NEAR(got[13].Dy, -got[14].Dy, 1e-15);
      got[13] = got[14] = {};
    }
    ExpectOnly(got, c.probes);

    // A negative value reverses every displacement exactly.
    ParameterBundle neg;
    c.set(neg);
    for (double* v : {&neg.EyeEnlarge, &neg.EyeEnlargeRt, &neg.NoseWidth, &neg.Chin, &neg.Cheek,
                      &neg.JawWidth, &neg.JowlLift, &neg.Cheekbone, &neg.BrowLift, &neg.NoseLength,
                      &neg.LipSize, &neg.LipLength, &neg.LipWidth}) {
      *v = -*v;
    }
    const auto r = MorphOffsets::Accumulate(p, neg);
    ASSERT_TRUE(r);
    for (int i = 0; i < 468; ++i) {
      EXPECT_EQ((*r)[i].Dx, -(*o)[i].Dx) << i;
      EXPECT_EQ((*r)[i].Dy, -(*o)[i].Dy) << i;
    }
  }
}

// Every region reads the unchanged points, so several sliders give the sum of their single results.
TEST(MorphOffsets, SlidersAddUp) {
  std::vector<MeshPoint> p = Face();
  p[280] = {0.75, 0.625};
  p[50] = {0.25, 0.625};
  p[4] = {0.5625, 0.5625};
  p[200] = {0.7, 0.6};
  ParameterBundle slim, cheek, nose, all;
  slim.FaceSlim = 0.7;
  cheek.Cheek = -0.4;
  nose.NoseLength = 0.3;
  all.FaceSlim = 0.7;
  all.Cheek = -0.4;
  all.NoseLength = 0.3;
  const auto a = *MorphOffsets::Accumulate(p, slim);
  const auto b = *MorphOffsets::Accumulate(p, cheek);
  const auto c = *MorphOffsets::Accumulate(p, nose);
  const auto sum = *MorphOffsets::Accumulate(p, all);
  for (int i = 0; i < 468; ++i) {
    EXPECT_NEAR(sum[i].Dx, a[i].Dx + b[i].Dx + c[i].Dx, 1e-15) << i;
    EXPECT_NEAR(sum[i].Dy, a[i].Dy + b[i].Dy + c[i].Dy, 1e-15) << i;
  }
  EXPECT_NE(sum[200].Dy, 0);
  EXPECT_NE(sum[4].Dy, 0);
}

TEST(MorphOffsets, RegionOffsetKinds) {
  // Centre (0.5, 0.5), radius 0.5, amount 2: the probe at (0.75, 0.5) has weight 1, the point on the rim
  // none. Offsets start at (1, 1) to show that the region adds into them.
  struct Case {
    int32_t kind;
    double dx, dy;
  };
  const Case cases[] = {
      {0, 0.5, 0.375},      // (p - anchor) with anchor (0.25, 0.125)
      {1, 0.125, 0},        // g - p.x with g = 0.875
      {2, -0.125, 0},       // p.x - g
      {3, 0.5, 0},          // p.x - anchor.x
      {4, 0, 0.375},        // p.y - anchor.y
      {5, 0, -0.4375},      // h - p.y with h = 0.0625
      {6, 0, -0.0625},      // -h
      {7, 0.125, -0.0625},  // kinds 1 and 6
      {8, 0, 0},            // no such kind
      {-1, 0, 0},
  };
  std::vector<MeshPoint> p(468, MeshPoint{0, 0});
  p[1] = {0.75, 0.5};
  p[2] = {1.0, 0.5};  // on the rim
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<MorphOffset> o(468, MorphOffset{1, 1});
    MorphOffsets::RegionOffset(o, p, {0.5, 0.5}, 0.5, 2, static_cast<WarpKind>(c.kind), {0.25, 0.125}, 0.875,
                               0.0625);
    EXPECT_EQ(o[1], (MorphOffset{1 + c.dx, 1 + c.dy}));
    EXPECT_EQ(o[2], (MorphOffset{1, 1}));
    EXPECT_EQ(o[0], (MorphOffset{1, 1}));  // (0, 0) lies outside
  }
  // A radius of at most 1e-5 adds nothing, even at the centre.
  std::vector<MorphOffset> o(468);
  MorphOffsets::RegionOffset(o, p, {0.75, 0.5}, 1e-5, 2, WarpKind::Lift, {}, 0, 1);
  EXPECT_EQ(o[1], (MorphOffset{}));
  MorphOffsets::RegionOffset(o, p, {0.75, 0.5}, 2e-5, 2, WarpKind::Lift, {}, 0, 1);
  EXPECT_EQ(o[1], (MorphOffset{0, -2}));
  // Short arrays fail instead of reading past their end.
  std::vector<MorphOffset> shortOffsets(467);
  EXPECT_THROW(MorphOffsets::RegionOffset(shortOffsets, p, {0.5, 0.5}, 0.5, 1, WarpKind::Lift, {}, 0, 1),
               IndexOutOfRangeError);
}

TEST(MorphOffsets, Mean5AndGeometry) {
  std::vector<MeshPoint> p = Face();
  const MeshPoint m = MorphOffsets::Mean5(p, 468);
  EXPECT_DOUBLE_EQ(m.X, 0.375);
  EXPECT_DOUBLE_EQ(m.Y, 0.375);
  for (int i = 0; i < 5; ++i) p[10 + i] = {double(i), 10.0 * i};
  EXPECT_EQ(MorphOffsets::Mean5(p, 10), (MeshPoint{2, 20}));

  p[168] = {0.55, 0.1};
  p[152] = {0.45, 0.875};
  const auto g = MorphOffsets::Geometry(p);
  EXPECT_DOUBLE_EQ(g.EyeDistance, 0.25);
  EXPECT_DOUBLE_EQ(g.CentreX, 0.525);
  EXPECT_EQ(g.ChinY, 0.875);

  p.resize(477);
  EXPECT_THROW(MorphOffsets::Geometry(p), IndexOutOfRangeError);
  EXPECT_THROW(MorphOffsets::Mean5(p, 473), IndexOutOfRangeError);
  EXPECT_THROW(MorphOffsets::Mean5(p, -1), IndexOutOfRangeError);
}

// A tilted face whose point 168 lies off the midpoint of the irises: iris A at (0.375, 0.25) and B at
// (0.5625, 0.5) are 0.3125 apart (a 3-4-5 triangle, neither axis alone gives it); point 168 at (0.25, 0.125)
// puts the centre line at (0.25 + 0.46875)/2 = 0.359375, and the chin 152 at (0.46875, 0.875) the middle
// height at 0.5.
TEST(MorphOffsets, TiltedFaceMeasuresByEyeDistanceCentreLineAndMiddleHeight) {
  auto face = [] {
    std::vector<MeshPoint> p(478, MeshPoint{0.0625, 0.0625});
    const double ring[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int i = 0; i < 5; ++i) {
      p[468 + i] = {0.375 + ring[i][0] / 64, 0.25 + ring[i][1] / 64};
      p[473 + i] = {0.5625 + ring[i][0] / 64, 0.5 + ring[i][1] / 64};
    }
    p[168] = {0.25, 0.125};
    p[152] = {0.46875, 0.875};
    return p;
  };
  const double cx = 0.359375, rNose = 0.62 * 0.3125, rChin = 0.7 * 0.3125;
  // Just inside the rim: q = 0.99, s = 0.01, w = 1e-4 * 2.98 * amount.
  const double rimWeight = 0.01 * 0.01 * (3 - 0.02);
  const std::vector<SliderCase> cases = {
      {"FaceSlim",
       [](ParameterBundle& b) { b.FaceSlim = 1; },
       {{10, {cx, 0.3}, 0, 0},
        {11, {0.859375, 0.7}, -0.07, 0},
        {168, {0.25, 0.125}, 0.14 * 0.109375, 0},
        {152, {0.46875, 0.875}, -0.14 * 0.109375, 0},
        {0, {0.0625, 0.0625}, 0.14 * 0.296875, 0}}},
      {"NoseWidth",
       [](ParameterBundle& b) { b.NoseWidth = 1; },
       {{4, {0.609375, 0.625}, -0.25 * 1.05, 0},
        {200, {0.609375, 0.625 + 0.99 * rNose}, -0.25 * 1.05 * rimWeight, 0},
        {201, {0.609375, 0.625 - 1.01 * rNose}, 0, 0}}},
      {"Chin",
       [](ParameterBundle& b) { b.Chin = 1; },
       {{152, {0.46875, 0.875}, 0, -0.375 * 0.78},
        {200, {0.46875 + rChin / 2, 0.875}, 0, -0.375 * 0.39},
        {201, {0.46875 - 0.99 * rChin, 0.875}, 0, -0.375 * 0.78 * rimWeight}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MeshPoint> p = face();
    for (const auto& probe : c.probes) p[probe.index] = probe.at;
    ParameterBundle b;
    c.set(b);
    const auto o = MorphOffsets::Accumulate(p, b);
    ASSERT_TRUE(o);
    if (std::string(c.name) == "FaceSlim") {
      // No region: every point moves by 0.14 of its distance from the centre line.
      for (int i = 0; i < 468; ++i) {
        EXPECT_NEAR((*o)[i].Dx, 0.14 * (cx - p[i].X), 1e-15) << i;
        EXPECT_EQ((*o)[i].Dy, 0) << i;
      }
      for (const auto& probe : c.probes) EXPECT_NEAR((*o)[probe.index].Dx, probe.dx, 1e-15) << probe.index;
      continue;
    }
    ExpectOnly(*o, c.probes);
  }
  const auto g = MorphOffsets::Geometry(face());
  EXPECT_DOUBLE_EQ(g.EyeDistance, 0.3125);
  EXPECT_DOUBLE_EQ(g.CentreX, cx);
  EXPECT_EQ(g.ChinY, 0.875);
}
