// Reshaping offsets at points part way into their regions, where a region's radius shows in the weight.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/pipeline/MorphOffsets.h"

using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::Parameters::ParameterBundle;

namespace {

// A rolled face: iris A around (0.375, 0.3125) and iris B around (0.625, 0.5) lie 0.3125 apart (a 3-4-5
// triangle, so neither axis alone gives the distance). Point 168 at (0.5625, 0.125) puts the centre line at
// (0.5625 + 0.5)/2 = 0.53125; the chin 152 at (0.5, 0.875) puts the middle height at 0.5. Every other
// mesh point waits in the corner, outside every region.
constexpr double kE = 0.3125, kCx = 0.53125, kMidY = 0.5;
const MeshPoint kIrisA{0.375, 0.3125}, kIrisB{0.625, 0.5};

std::vector<MeshPoint> RolledFace() {
  std::vector<MeshPoint> p(478, MeshPoint{0.0625, 0.0625});
  const double ring[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int i = 0; i < 5; ++i) {
    p[468 + i] = {kIrisA.X + ring[i][0] / 64, kIrisA.Y + ring[i][1] / 64};
    p[473 + i] = {kIrisB.X + ring[i][0] / 64, kIrisB.Y + ring[i][1] / 64};
  }
  p[168] = {0.5625, 0.125};
  p[152] = {0.5, 0.875};
  return p;
}

// Spots for region centres, 0.25 apart: a point half the widest radius from one lies outside the others.
const MeshPoint kSpots[8] = {{0.125, 0.625}, {0.375, 0.625}, {0.625, 0.625}, {0.875, 0.625},
                             {0.125, 0.875}, {0.375, 0.875}, {0.625, 0.875}, {0.875, 0.875}};

// Half a radius from the centre, along (0.6, 0.8): q = 1/2, s = 1/2 and the smoothstep s^2 (3 - 2s) is 1/2,
// so the weight is half the amount. A radius 1 % off moves the weight by about 0.75 % of the amount.
MeshPoint HalfwayFrom(MeshPoint c, double radius) {
  return {c.X + 0.6 * radius / 2, c.Y + 0.8 * radius / 2};
}

struct Move {
  double dx, dy;
};

// One row of the region table: slider value 1, its centres (mesh point and where it sits; -1 for an iris
// centre, which the rings give), the radius and amount, and the displacement per unit weight of a point p
// (the kind, with its g and h).
struct RegionCase {
  const char* name;
  std::function<void(ParameterBundle&)> set;
  std::vector<std::pair<int, MeshPoint>> centres;
  double radius, amount;
  std::function<Move(MeshPoint p, MeshPoint centre)> perWeight;
};

}  // namespace

TEST(MorphOffsetValues, EachRegionWeighsAPointHalfItsRadiusAway) {
  const auto pullToCx = [](MeshPoint p, MeshPoint) { return Move{kCx - p.X, 0}; };
  const auto lift = [](double h) { return [h](MeshPoint, MeshPoint) { return Move{0, -h}; }; };
  const auto pullLift = [](double h) { return [h](MeshPoint p, MeshPoint) { return Move{kCx - p.X, -h}; }; };
  const auto fromCentre = [](MeshPoint p, MeshPoint c) { return Move{p.X - c.X, p.Y - c.Y}; };
  const std::vector<RegionCase> cases = {
      {"EyeEnlarge",
       [](ParameterBundle& b) { b.EyeEnlarge = 1; },
       {{-1, kIrisB}},
       0.68 * kE,
       1.5,
       fromCentre},
      {"EyeEnlargeRt",
       [](ParameterBundle& b) { b.EyeEnlargeRt = 1; },
       {{-1, kIrisA}},
       0.68 * kE,
       1.5,
       fromCentre},
      {"NoseWidth", [](ParameterBundle& b) { b.NoseWidth = 1; }, {{4, kSpots[1]}}, 0.62 * kE, 1.05, pullToCx},
      {"Chin",
       [](ParameterBundle& b) { b.Chin = 1; },
       {{152, {0.5, 0.875}}},
       0.7 * kE,
       0.78,
       [](MeshPoint p, MeshPoint) {
         return Move{0, kMidY - p.Y};
       }},
      {"Cheek",
       [](ParameterBundle& b) { b.Cheek = 1; },
       {{280, kSpots[0]}, {50, kSpots[3]}},
       0.55 * kE,
       0.4,
       pullLift(0.18 * kE)},
      {"JawWidth",
       [](ParameterBundle& b) { b.JawWidth = 1; },
       {{397, kSpots[0]}, {172, kSpots[3]}},
       0.62 * kE,
       0.55,
       pullToCx},
      {"JowlLift",
       [](ParameterBundle& b) { b.JowlLift = 1; },
       {{172, kSpots[0]},
        {136, kSpots[1]},
        {150, kSpots[2]},
        {149, kSpots[3]},
        {397, kSpots[4]},
        {365, kSpots[5]},
        {379, kSpots[6]},
        {378, kSpots[7]}},
       0.42 * kE,
       0.6,
       pullLift(0.34 * kE)},
      // Pushed away from the centre line by the first call and lifted by the second, with one weight.
      {"Cheekbone",
       [](ParameterBundle& b) { b.Cheekbone = 1; },
       {{345, kSpots[0]}, {116, kSpots[3]}},
       0.55 * kE,
       0.9,
       [](MeshPoint p, MeshPoint) {
         return Move{p.X - kCx, -0.32 * kE};
       }},
      {"BrowLift",
       [](ParameterBundle& b) { b.BrowLift = 1; },
       {{334, kSpots[0]}, {105, kSpots[3]}},
       0.55 * kE,
       1.6,
       lift(0.32 * kE)},
      {"NoseLength",
       [](ParameterBundle& b) { b.NoseLength = 1; },
       {{4, kSpots[1]}},
       0.62 * kE,
       2.4,
       lift(0.34 * kE)},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MeshPoint> p = RolledFace();
    // Probe 200 + i beside centre i.
    for (size_t i = 0; i < c.centres.size(); ++i) {
      if (c.centres[i].first >= 0) p[static_cast<size_t>(c.centres[i].first)] = c.centres[i].second;
      p[200 + i] = HalfwayFrom(c.centres[i].second, c.radius);
    }
    ParameterBundle b;
    c.set(b);
    const auto o = MorphOffsets::Accumulate(p, b);
    ASSERT_TRUE(o);
    const double w = c.amount / 2;
    for (size_t i = 0; i < c.centres.size(); ++i) {
      const Move m = c.perWeight(p[200 + i], c.centres[i].second);
      EXPECT_NEAR((*o)[200 + i].Dx, m.dx * w, 1e-12) << "beside centre " << i;
      EXPECT_NEAR((*o)[200 + i].Dy, m.dy * w, 1e-12) << "beside centre " << i;
    }
  }
}

// The mouth point M is the midpoint of lip points 13 and 14. On a rolled face the two differ in x as well
// as in y: 13 at (0.5234375, 0.6875), 14 at (0.4765625, 0.75) give M = (0.5, 0.71875).
TEST(MorphOffsetValues, LipRegionsCentreOnTheMidpointOfBothLipPoints) {
  const MeshPoint m{0.5, 0.71875};
  const double r = 0.55 * kE;
  struct LipCase {
    const char* name;
    std::function<void(ParameterBundle&)> set;
    double amount;
    bool x, y;  // which axes the kind moves
  };
  const LipCase cases[] = {
      {"LipSize", [](ParameterBundle& b) { b.LipSize = 1; }, 1.8, true, true},
      {"LipLength", [](ParameterBundle& b) { b.LipLength = 1; }, 1.4, true, false},
      {"LipWidth", [](ParameterBundle& b) { b.LipWidth = 1; }, 1.6, false, true},
  };
  for (const LipCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MeshPoint> p = RolledFace();
    p[13] = {0.5234375, 0.6875};
    p[14] = {0.4765625, 0.75};
    p[200] = HalfwayFrom(m, r);
    ParameterBundle b;
    c.set(b);
    const auto o = MorphOffsets::Accumulate(p, b);
    ASSERT_TRUE(o);
    // Away from M, anchored at M: (0.3 r, 0.4 r) times the weight of half the amount.
    const double w = c.amount / 2;
    EXPECT_NEAR((*o)[200].Dx, c.x ? 0.3 * r * w : 0, 1e-12);
    EXPECT_NEAR((*o)[200].Dy, c.y ? 0.4 * r * w : 0, 1e-12);
  }
}

// Irises nearer than 1e-4 give no eye distance to measure regions by; just beyond it they do. The pair is
// rolled, so the distance is taken along both axes.
TEST(MorphOffsetValues, EyeDistanceCutoffIsOneTenThousandth) {
  ParameterBundle chin;
  chin.Chin = 1;
  const double ring[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& [e, offsets] : {std::pair{0.99e-4, false}, std::pair{1.01e-4, true}}) {
    std::vector<MeshPoint> p(478, MeshPoint{0.0625, 0.0625});
    for (int i = 0; i < 5; ++i) {
      p[468 + i] = {0.5 + ring[i][0] / 64, 0.5 + ring[i][1] / 64};
      p[473 + i] = {p[468 + i].X + 0.8 * e, p[468 + i].Y + 0.6 * e};
    }
    EXPECT_EQ(MorphOffsets::Accumulate(p, chin).has_value(), offsets) << "eye distance " << e;
  }
}
