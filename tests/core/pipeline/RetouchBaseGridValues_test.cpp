// The base blur of wide frames: means over a grid of an eighth of each side, blurred there with an eighth
// of sigma, upsampled bilinearly. Both forms, worked out by hand at sizes where the grid's size shows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/pipeline/Retouch.h"

using namespace Quorvel::Core::Pipeline;

namespace {

using BaseBlur = std::vector<double> (*)(std::span<const double>, int32_t, int32_t, int32_t, double);
const std::pair<const char*, BaseBlur> kForms[] = {{"fast", &Retouch::BaseBlurFast},
                                                   {"reference", &Retouch::BaseBlurFastReference}};

// Three channels: channel c is (c + 1) times hot(x, y).
std::vector<double> Frame(int w, int h, const std::function<bool(int, int)>& hot) {
  std::vector<double> f(size_t(w) * h * 3, 0.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) f[(size_t(y) * w + x) * 3 + c] = hot(x, y) ? c + 1.0 : 0.0;
  return f;
}

struct Probe {
  int x, y;
  double want;  // channel 0
};

void ExpectProbes(const std::vector<double>& out, int w, const std::vector<Probe>& probes) {
  for (const Probe& p : probes) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(out[(size_t(p.y) * w + p.x) * 3 + c], p.want * (c + 1), 1e-12)
          << "at " << p.x << "," << p.y << " channel " << c;
    }
  }
}

}  // namespace

// Sigma 0 leaves the grid unblurred, so the output is the upsampled cell means. 56 columns make 56/8 = 7
// cells of 8 (56/7 would make 8 of 7); output column x reads the grid at gx = (x + 0.5) 7/56 - 0.5 =
// (x + 0.5)/8 - 0.5. With columns 0..7 hot, cell 0 is 1 and the rest 0: x = 4 is at gx = 1/16 and gets
// 15/16, x = 7 at 7/16 gets 9/16, x = 11 at 15/16 gets 1/16, and from x = 12 on both taps are 0. Rows
// likewise. 60 columns make 7 cells with edges j 60/7 = 0, 8, 17, 25, 34, 42, 51, 60: with columns 8..16
// hot cell 1 alone is 1, and x at gx = (x + 0.5) 7/60 - 0.5 gets gx's share of it: x = 4 at 1/40, x = 12
// at 23/24, x = 20 at 1 + 107/120 gets 13/120.
TEST(RetouchBaseGridValues, CellsAreAnEighthOfEachSide) {
  struct Case {
    const char* name;
    int w, h;
    std::function<bool(int, int)> hot;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"56 columns",
       56,
       4,
       [](int x, int) { return x < 8; },
       {{0, 0, 1}, {4, 1, 15 / 16.0}, {7, 2, 9 / 16.0}, {11, 3, 1 / 16.0}, {12, 0, 0}, {55, 3, 0}}},
      {"56 rows",
       4,
       56,
       [](int, int y) { return y < 8; },
       {{0, 0, 1}, {1, 4, 15 / 16.0}, {2, 7, 9 / 16.0}, {3, 11, 1 / 16.0}, {0, 12, 0}, {3, 55, 0}}},
      {"60 columns in uneven cells",
       60,
       2,
       [](int x, int) { return x >= 8 && x < 17; },
       {{4, 0, 1 / 40.0}, {12, 1, 23 / 24.0}, {20, 0, 13 / 120.0}, {40, 1, 0}}},
  };
  for (const Case& c : cases) {
    for (const auto& [form, blur] : kForms) {
      SCOPED_TRACE(std::string(c.name) + ", " + form);
      const std::vector<double> out = blur(Frame(c.w, c.h, c.hot), c.w, c.h, 3, 0);
      ASSERT_EQ(out.size(), size_t(c.w) * c.h * 3);
      ExpectProbes(out, c.w, c.probes);
    }
  }
}

// Sigma 8 blurs the 7 x 7 grid of a 56 x 56 frame with sigma 1: taps i = -3..3 with weights
// k_i = exp(-i^2/2)/S, S their sum. Hot pixels 24..31 each way make cell (3, 3) 1 and every other 0, so
// after the blur cell j of either axis holds k_(j - 3) (no tap of cells 0..6 clamps onto cell 3), and the
// grid is the product of the two axes. Column 27 reads cells 2 and 3 at gx = 27.5/8 - 0.5 = 2 + 15/16;
// column 4 reads cells 0 and 1 at 1/16.
TEST(RetouchBaseGridValues, TheGridIsBlurredWithAnEighthOfSigma) {
  double k[4], sum = 1;
  for (int i = 0; i < 4; ++i) k[i] = std::exp(-i * i / 2.0);
  for (int i = 1; i < 4; ++i) sum += 2 * k[i];
  for (double& v : k) v /= sum;
  const double at27 = k[1] / 16 + k[0] * 15 / 16;  // cells 2, 3
  const double at4 = k[3] * 15 / 16 + k[2] / 16;   // cells 0, 1
  const double at52 = k[3];                        // cell 6 and past it, clamped
  const std::vector<Probe> probes = {
      {27, 27, at27 * at27}, {4, 27, at4 * at27}, {27, 4, at27 * at4},
      {52, 4, at52 * at4},   {4, 52, at4 * at52},
  };
  const auto hot = [](int x, int y) { return x >= 24 && x < 32 && y >= 24 && y < 32; };
  for (const auto& [form, blur] : kForms) {
    SCOPED_TRACE(form);
    ExpectProbes(blur(Frame(56, 56, hot), 56, 56, 3, 8), 56, probes);
  }
}
