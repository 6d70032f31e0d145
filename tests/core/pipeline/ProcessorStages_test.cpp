// The reshaping, skin-smoothing and relighting stages without a backend (rows in parallel, work confined to
// where the field, the mask or a face region can change a pixel) against their plain whole-frame forms, byte
// for byte, on random frames, masks and fields: in the middle, touching each frame edge, all zero, covering
// the whole frame, and with a stray NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/imaging/PixelPool.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/MorphRows.h"
#include "core/pipeline/PlaneBounds.h"
#include "core/pipeline/Relight.h"
#include "core/pipeline/Retouch.h"
#include "support/Faces.h"
#include "support/RandomPlanes.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using Imaging::RgbImage;
using namespace QuorvelTest;

namespace {

// Frames and grids whose sides are no multiple of any vector width; the wide one takes the base blur's
// coarse grid.
struct FrameSize {
  int w, h;
};
constexpr FrameSize kFrames[] = {{61, 47}, {487, 29}};

// A gw x gh displacement field of up to `amount` frame widths where the mask case puts its blob.
std::vector<double> Field(const MaskCase& m, int gw, int gh, double amount, uint32_t seed) {
  const std::vector<float> w = Mask(m, gw, gh, seed);
  std::vector<double> field(size_t(gw) * gh * 2);
  for (size_t i = 0; i < w.size(); ++i) {
    field[2 * i] = amount * w[i];
    field[2 * i + 1] = -0.6 * amount * w[i];
  }
  return field;
}

// White squares of side `side` on a black frame, one every `step` pixels each way.
RgbImage Dots(int w, int h, int side = 1, int step = 5) {
  std::vector<uint8_t> px(size_t(w) * h * 3, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (y % step >= side || x % step >= side) continue;
      for (int c = 0; c < 3; ++c) px[(size_t(y) * w + x) * 3 + c] = 255;
    }
  }
  return RgbImage(w, h, std::move(px));
}

}  // namespace

TEST(ProcessorStages, RetouchEqualsTheWholeFrame) {
  // A weak, a mild, a full and an overdriven strength, and strengths that must fall back to the whole
  // frame.
  const double strengths[] = {0.05, 0.35, 1.0, 4.0, HUGE_VAL, std::numeric_limits<double>::quiet_NaN()};
  // Each mask as it is and faint, with values about the size below which a pixel keeps its byte.
  const float scales[] = {1.0f, 0.01f};
  ScratchPlanes planes = PoisonedPlanes();
  uint32_t seed = 7;
  // Besides the common frames, one whose base grid has many rows and whose rows make many chunks.
  const FrameSize frames[] = {kFrames[0], kFrames[1], {520, 70}};
  for (const FrameSize f : frames) {
    for (const MaskCase& m : kMasks) {
      for (const float scale : scales) {
        // Faint masks on white dots over black, where the band is nearly as large as it gets.
        const RgbImage img = scale < 1 ? Dots(f.w, f.h) : Noise(f.w, f.h, seed++);
        const int n = 23;  // the mask's own grid, laid over the whole frame
        std::vector<float> mask = Mask(m, n, n, seed++);
        for (float& v : mask) v *= scale;
        for (const double k : strengths) {
          const RgbImage want = Retouch::ApplyReference(img, mask, n, k);
          EXPECT_TRUE(SameBytes(Retouch::Apply(img, mask, n, k, nullptr, &planes), want))
              << f.w << "x" << f.h << " " << m.name << " scale " << scale << " k " << k;
          EXPECT_TRUE(SameBytes(Retouch::Apply(img, mask, n, k), want)) << m.name << " k " << k;
          // Every twin of the row pieces that this processor runs, the plain generic one included.
          for (const RetouchRows* twin : AvailableRetouchRows()) {
            EXPECT_TRUE(SameBytes(Retouch::ApplyWith(*twin, img, mask, n, k, nullptr, &planes), want))
                << twin->name << " " << f.w << "x" << f.h << " " << m.name << " scale " << scale << " k "
                << k;
          }
        }
      }
    }
  }
}

TEST(ProcessorStages, RetouchReadsMasksFinerThanTheFrame) {
  // A mask with more rows than the frame: neighbouring output rows, worked on together, read four
  // different mask rows, none of which may stand in for another.
  const int n = 100;
  uint32_t seed = 31;
  for (const FrameSize f : kFrames) {
    const RgbImage img = Noise(f.w, f.h, seed++);
    for (const MaskCase& m : kMasks) {
      const std::vector<float> mask = Mask(m, n, n, seed++);
      const RgbImage want = Retouch::ApplyReference(img, mask, n, 0.7);
      for (const RetouchRows* twin : AvailableRetouchRows()) {
        EXPECT_TRUE(SameBytes(Retouch::ApplyWith(*twin, img, mask, n, 0.7), want))
            << twin->name << " " << f.w << "x" << f.h << " " << m.name;
      }
    }
  }
}

TEST(ProcessorStages, RetouchSkipsOnlyPixelsItCannotChange) {
  // Flat masks whose value times the strength is worth a fraction of a byte: small white squares on
  // black make the band nearly 1, so from about 0.6 of a byte the squares' edges change and the fast path
  // must not take them for pixels it may copy.
  const double bytesWorth[] = {0.3, 0.45, 0.6, 0.75, 1.0, 1.5};
  const int n = 23;
  for (const FrameSize f : kFrames) {
    const RgbImage img = Dots(f.w, f.h, 5, 23);
    for (const double worth : bytesWorth) {
      for (const double k : {0.4, 1.0}) {
        const std::vector<float> mask(size_t(n) * n, float(worth / (255 * k)));
        EXPECT_TRUE(SameBytes(Retouch::Apply(img, mask, n, k), Retouch::ApplyReference(img, mask, n, k)))
            << f.w << "x" << f.h << " worth " << worth << " k " << k;
      }
    }
  }
}

TEST(ProcessorStages, RetouchBaseBlurEqualsThePlainLoops) {
  uint32_t seed = 3;
  for (const FrameSize f : kFrames) {
    for (const int channels : {1, 3}) {
      std::vector<double> data(size_t(f.w) * f.h * channels);
      for (double& v : data) v = Next(seed) / 16777216.0;
      for (const double sigma : {0.0, 4.0, 19.5}) {
        EXPECT_EQ(Retouch::BaseBlurFast(data, f.w, f.h, channels, sigma),
                  Retouch::BaseBlurFastReference(data, f.w, f.h, channels, sigma))
            << f.w << "x" << f.h << " channels " << channels << " sigma " << sigma;
      }
    }
  }
}

TEST(ProcessorStages, WarpEqualsTheWholeFrame) {
  // Small and large displacements; a field that moves nothing leaves every byte as the resampling gives it.
  const double amounts[] = {0.004, 0.08, -0.3};
  uint32_t seed = 21;
  for (const FrameSize f : kFrames) {
    const int gw = Morph::FieldSide(f.w), gh = Morph::FieldSide(f.h);
    for (const MaskCase& m : kMasks) {
      const RgbImage img = Noise(f.w, f.h, seed++);
      for (const double a : amounts) {
        const std::vector<double> field = Field(m, gw, gh, a, seed++);
        EXPECT_TRUE(
            SameBytes(Morph::Warp(img, field, gw, gh, nullptr), Morph::WarpReference(img, field, gw, gh)))
            << f.w << "x" << f.h << " " << m.name << " amount " << a;
      }
    }
  }
}

TEST(ProcessorStages, WarpTwinsEqualThePlainSamplerInAnyWindow) {
  // Fields of every kind a broken twin could mishandle: none, small and large displacements, sampling far
  // outside the frame, infinities and NaN; each twin's lanes must give the plain sampler's bytes inside the
  // window and leave the input outside it.
  struct FieldKind {
    const char* name;
    double scale;    // random displacements in [-scale, scale]
    double oddness;  // share of elements replaced by one of the odd values
  };
  const FieldKind kinds[] = {{"zero", 0, 0},     {"small", 0.004, 0},   {"large", 0.3, 0},
                             {"huge", 1e300, 0}, {"stray", 0.01, 0.02}, {"odd", 0.05, 0.5}};
  const double inf = std::numeric_limits<double>::infinity();
  const double odd[] = {0.0, -0.0, 1e12, -1e12, inf, -inf, std::numeric_limits<double>::quiet_NaN(), 0.5};
  // Frames narrower than every vector, and wider ones that are no multiple of any.
  const FrameSize frames[] = {{1, 1}, {2, 1}, {3, 5}, {5, 3}, {9, 4}, {61, 47}, {487, 29}};
  uint32_t seed = 61;
  for (const FrameSize f : frames) {
    const int W = f.w, H = f.h;
    const int gw = Morph::FieldSide(W), gh = Morph::FieldSide(H);
    const RgbImage img = Noise(W, H, seed++);
    // The whole frame, a strip along each edge, the inside and a window open at the bottom right.
    const Imaging::PixelRect windows[] = {
        Imaging::PixelRect::Frame(W, H), {0, 0, std::min(W, 3), H}, {std::max(W - 5, 0), 0, W, H},
        {0, 0, W, std::min(H, 2)},       {0, H - 1, W, H},          {1, 1, W - 1, H - 1},
        {W / 3, H / 2, W + 7, H + 3}};
    for (const FieldKind& k : kinds) {
      std::vector<double> field(size_t(gw) * gh * 2);
      for (double& d : field) {
        d = (Next(seed) / 8388608.0 - 1) * k.scale;
        if (Next(seed) / 16777216.0 < k.oddness) d = odd[Next(seed) % std::size(odd)];
      }
      const RgbImage whole = Morph::WarpReference(img, field, gw, gh);
      for (const Imaging::PixelRect& r : windows) {
        std::vector<uint8_t> want(img.Bytes().begin(), img.Bytes().end());
        for (int y = std::max(r.y0, 0); y < std::min(r.y1, H); ++y) {
          for (int x = std::max(r.x0, 0); x < std::min(r.x1, W); ++x) {
            for (int c = 0; c < 3; ++c) {
              const size_t at = (size_t(y) * W + x) * 3 + c;
              want[at] = whole.Bytes()[at];
            }
          }
        }
        const RgbImage wanted(W, H, std::move(want));
        for (const MorphRows* twin : AvailableMorphRows()) {
          EXPECT_TRUE(SameBytes(Morph::WarpWindowWith(*twin, img, field, gw, gh, r), wanted))
              << twin->name << " " << W << "x" << H << " " << k.name << " window " << r.x0 << "," << r.y0
              << "-" << r.x1 << "," << r.y1;
        }
      }
    }
  }
}

TEST(ProcessorStages, ReshapeEqualsTheWholeFrameFromFrameToFrame) {
  // Two triangles over part of the face, their points moved by random offsets, and a neck lift below a
  // chin line; the running field carries the first frame's field into a second frame that has none.
  const std::vector<MeshPoint> points = {{0.30, 0.25}, {0.62, 0.31}, {0.41, 0.66}, {0.70, 0.72}};
  const std::vector<uint16_t> triangles = {0, 1, 2, 1, 3, 2};
  // A lift over a band, none at all, one at threshold 0 (every cell below the chin is sampled) and one
  // whose ramp outlasts the frame.
  const Morph::NeckParams necks[] = {{0.7, 0.5, 0.03, 0.4, 0.2, 0.2},
                                     {0.7, 0.5, 0, 0, 0, 0},
                                     {0.55, 0.45, 0.02, 0.3, 0.3, 0.0},
                                     {0.2, 0.5, -0.01, 0.2, 5.0, 0.5}};
  uint32_t seed = 41;
  for (const FrameSize f : kFrames) {
    for (const MaskCase& m : kMasks) {
      std::vector<MorphOffset> offsets(points.size());
      for (MorphOffset& o : offsets) {
        o.Dx = (Next(seed) / 16777216.0 - 0.5) * 0.08;
        o.Dy = (Next(seed) / 16777216.0 - 0.5) * 0.08;
      }
      const int n = 16;
      const std::vector<float> neckMask = Mask(m, n, n, seed++);
      for (const Morph::NeckParams& neck : necks) {
        Morph::FieldEma fastEma(0.25), plainEma(0.25);
        ScratchPlanes planes = PoisonedPlanes();
        // Triangles, none (the running field alone carries them), then triangles again.
        for (int frame = 0; frame < 3; ++frame) {
          const RgbImage img = Noise(f.w, f.h, seed++);
          const std::span<const uint16_t> tri =
              frame != 1 ? std::span<const uint16_t>(triangles) : std::span<const uint16_t>();
          const RgbImage want =
              Morph::ApplyReference(img, points, offsets, tri, neckMask, n, neck, &plainEma);
          const RgbImage got =
              Morph::Apply(img, points, offsets, tri, neckMask, n, neck, nullptr, &fastEma, &planes);
          EXPECT_TRUE(SameBytes(got, want)) << f.w << "x" << f.h << " " << m.name << " frame " << frame;
          if (neck.RampLength == 0) {
            // No lift: the form without a neck mask builds the same field.
            Morph::FieldEma once(0.25);
            Morph::FieldEma onceAgain(0.25);
            EXPECT_TRUE(
                SameBytes(Morph::Apply(img, points, offsets, tri, nullptr, &once, &planes),
                          Morph::ApplyReference(img, points, offsets, tri, neckMask, n, neck, &onceAgain)))
                << m.name << " frame " << frame;
          }
        }
      }
    }
  }
}

TEST(ProcessorStages, RelightEqualsTheWholeFrame) {
  struct FaceCase {
    const char* name;
    double cx, cy, s;
  };
  // Faces in the middle, over each frame edge, small, larger than the frame, of no size (regions of zero
  // radius) and at NaN.
  const FaceCase faces[] = {
      {"middle", 0.5, 0.4, 0.3},   {"left edge", 0.02, 0.5, 0.35},  {"right edge", 0.97, 0.3, 0.3},
      {"top edge", 0.5, 0.0, 0.4}, {"bottom edge", 0.4, 0.95, 0.3}, {"small", 0.3, 0.6, 0.05},
      {"huge", 0.45, 0.5, 2.5},    {"no size", 0.5, 0.5, 0.0},      {"NaN", std::nan(""), 0.5, 0.3}};
  struct Sliders {
    double underEye, fold, eyes, teeth, warmth, relight, hairTone, hairColour;
  };
  // Every face step with a grade each way; one step at a time with a neutral grade; the grade alone; an
  // infinite fold strength, which acts on every pixel; the pipeline's own sliders (eyes, teeth, grade and
  // hair tone); a NaN under-eye strength beside the eye brightening.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Sliders sliders[] = {
      {0.8, 0.6, 0.5, 0.7, 0.8, 0.3, 0.6, 0.5},  {0.5, 0.4, 0.3, 0.9, 0.2, 0.9, 0.0, 0.8},
      {0.0, 0.7, 0.0, 0.0, 0.5, 0.5, 0.7, 0.0},  {0.0, 0.0, 0.0, 0.6, 0.5, 0.5, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0, 0.65, 0.4, 0.0, 0.0}, {0.3, HUGE_VAL, 0.0, 0.0, 0.5, 0.5, 0.0, 0.0},
      {0.0, 0.0, 0.4, 0.4, 0.6, 0.7, 0.5, 0.0},  {nan, 0.0, 0.6, 0.0, 0.5, 0.5, 0.0, 0.0}};
  uint32_t seed = 61;
  for (const FrameSize f : kFrames) {
    for (size_t i = 0; i < std::size(faces); ++i) {
      const FaceCase& fc = faces[i];
      const MaskCase& m = kMasks[i % std::size(kMasks)];
      const RgbImage img = Noise(f.w, f.h, seed++);
      const int hairDim = 19, skinDim = 13;
      const std::vector<float> hair = Mask(m, hairDim, hairDim, seed++);
      const std::vector<float> skin = Mask(kMasks[(i + 3) % std::size(kMasks)], skinDim, skinDim, seed++);
      const Detect::FaceAnchors anchors = FaceAt(fc.cx, fc.cy, fc.s);
      for (const Sliders& sl : sliders) {
        Parameters::ParameterBundle b;
        b.UnderEye = sl.underEye;
        b.FoldSoften = sl.fold;
        b.EyeBrighten = sl.eyes;
        b.TeethWhiten = sl.teeth;
        b.Warmth = sl.warmth;
        b.Relight = sl.relight;
        b.HairTone = sl.hairTone;
        b.HairColorAmt = sl.hairColour;
        b.HairColorR = 0.6;
        b.HairColorG = 0.3;
        b.HairColorB = 0.2;
        for (const bool withSkin : {false, true}) {
          const Relight::Mask skinMask = withSkin ? Relight::Mask(skin) : std::nullopt;
          const Relight::Gates gates = Relight::GatesFor(anchors, b, true);
          const Relight::EyeStatistics stats = Relight::Statistics(img, anchors);
          const RgbImage want = Relight::ApplyOnProcessorReference(img, anchors, b, gates, hair, hairDim,
                                                                   skinMask, skinDim, stats);
          const RgbImage got =
              Relight::ApplyOnProcessor(img, anchors, b, gates, hair, hairDim, skinMask, skinDim, stats);
          EXPECT_TRUE(SameBytes(got, want)) << f.w << "x" << f.h << " face " << fc.name << " hair " << m.name
                                            << " fold " << sl.fold << " skin " << withSkin;
        }
      }
    }
  }
}

TEST(ProcessorStages, RelightLeavesOnlyHairItCannotChange) {
  // Flat hair masks about the lower edge of the hair weights, with a strong tone and colour on random
  // pixels: from a little above the edge the colour moves by bytes, and the fast path must not take
  // those pixels for graded-only ones.
  const float levels[] = {0.1f, 0.12f, 0.125f, 0.13f, 0.15f, 0.2f, 0.3f};
  const int hairDim = 9;
  uint32_t seed = 91;
  for (const FrameSize f : kFrames) {
    const RgbImage img = Noise(f.w, f.h, seed++);
    for (const float level : levels) {
      const std::vector<float> hair(size_t(hairDim) * hairDim, level);
      Parameters::ParameterBundle b;
      b.HairTone = 1;
      b.HairColorAmt = 1;
      b.HairColorR = 0.9;
      b.HairColorG = 0.1;
      b.HairColorB = 0.5;
      const Detect::FaceAnchors none;
      const Relight::Gates gates = Relight::GatesFor(none, b, true);
      const Relight::EyeStatistics stats{};
      EXPECT_TRUE(SameBytes(
          Relight::ApplyOnProcessor(img, none, b, gates, hair, hairDim, std::nullopt, 0, stats),
          Relight::ApplyOnProcessorReference(img, none, b, gates, hair, hairDim, std::nullopt, 0, stats)))
          << f.w << "x" << f.h << " level " << level;
    }
  }
}

TEST(ProcessorStages, NeckLiftEqualsThePlainLoop) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Chin, ramp and threshold: a band, rows below the chin all sampled (threshold 0 and below, NaN), a
  // chin above the frame, one below it, no ramp.
  struct Case {
    double chinY, ramp, threshold;
  };
  const Case cases[] = {{0.6, 0.25, 0.4}, {0.3, 0.5, 0.0}, {0.3, 0.5, -1.0}, {0.3, 0.5, nan},
                        {-1.0, 0.8, 0.3}, {1.5, 0.5, 0.4}, {0.5, 0.0, 0.4},  {0.5, nan, 0.4}};
  uint32_t seed = 5;
  for (const auto& [gw, gh] : {std::pair{61, 47}, std::pair{243, 14}}) {
    for (const MaskCase& m : kMasks) {
      const int n = 19;
      const std::vector<float> mask = Mask(m, n, n, seed++);
      for (const Case& c : cases) {
        std::vector<double> start(size_t(gw) * gh * 2);
        for (double& v : start) v = (Next(seed) / 16777216.0 - 0.5) * 0.01;
        std::vector<double> fast = start, plain = start;
        Morph::AddNeckDisplacement(fast, gw, gh, mask, n, c.chinY, 0.45, 0.03, 0.5, c.ramp, c.threshold);
        Morph::AddNeckDisplacementReference(plain, gw, gh, mask, n, c.chinY, 0.45, 0.03, 0.5, c.ramp,
                                            c.threshold);
        EXPECT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(double)), 0)
            << gw << "x" << gh << " " << m.name << " chin " << c.chinY << " threshold " << c.threshold;
      }
    }
  }
  // A mask that is too short fails both forms alike, and only when some row is below the chin.
  std::vector<double> field(size_t(8) * 6 * 2);
  const std::vector<float> shortMask(10);
  EXPECT_THROW(Morph::AddNeckDisplacement(field, 8, 6, shortMask, 4, 0.2, 0.5, 1, 1, 1, 0.4),
               IndexOutOfRangeError);
  EXPECT_THROW(Morph::AddNeckDisplacementReference(field, 8, 6, shortMask, 4, 0.2, 0.5, 1, 1, 1, 0.4),
               IndexOutOfRangeError);
  EXPECT_NO_THROW(Morph::AddNeckDisplacement(field, 8, 6, shortMask, 4, 2.0, 0.5, 1, 1, 1, 0.4));
  EXPECT_THROW(Morph::AddNeckDisplacement(field, 8, 6, {}, 0, 0.2, 0.5, 1, 1, 1, 0.4), ArgumentError);
}

TEST(ProcessorStages, FieldAverageEqualsThePlainLoop) {
  const int gw = 37, gh = 23;
  const size_t n = size_t(gw) * gh * 2;
  uint32_t seed = 9;
  const auto randomField = [&](Imaging::PixelRect where) {
    std::vector<double> f(n, 0.0);
    for (int j = where.y0; j < where.y1; ++j)
      for (int k = where.x0; k < where.x1; ++k)
        for (int c = 0; c < 2; ++c) f[(size_t(j) * gw + k) * 2 + c] = Next(seed) / 16777216.0 - 0.5;
    return f;
  };
  // Whole fields, one with a NaN, blended three times over; then fields held in moving rectangles, the
  // running field updated only on the rectangles where either holds something.
  Morph::FieldEma fast(0.25), plain(0.25);
  for (int frame = 0; frame < 3; ++frame) {
    std::vector<double> f = randomField(Imaging::PixelRect::Frame(gw, gh));
    if (frame == 1) f[77] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double>& got = fast.Smooth(f, gw, gh);
    const std::vector<double>& want = plain.SmoothReference(f, gw, gh);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(double)), 0) << "frame " << frame;
  }
  Morph::FieldEma moving(0.25), movingPlain(0.25);
  const Imaging::PixelRect rects[] = {{3, 4, 20, 9}, {0, 10, 7, 23}, {30, 0, 37, 5}, {}, {5, 5, 6, 6}};
  for (const Imaging::PixelRect& r : rects) {
    const std::vector<double> f = randomField(r);
    const Imaging::PixelRect live =
        moving.State ? SetBitCells(*moving.State, gw, gh, 2) : Imaging::PixelRect::Frame(gw, gh);
    const Imaging::PixelRect u{std::min(live.Empty() ? r.x0 : live.x0, r.Empty() ? live.x0 : r.x0),
                               std::min(live.Empty() ? r.y0 : live.y0, r.Empty() ? live.y0 : r.y0),
                               std::max(live.x1, r.x1), std::max(live.y1, r.y1)};
    const std::vector<double>& got = moving.SmoothCells(f, gw, gh, u);
    const std::vector<double>& want = movingPlain.SmoothReference(f, gw, gh);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(double)), 0) << r.x0 << "," << r.y0;
  }
}

TEST(ProcessorStages, FieldCellBoundsWithinARectangleAndBySetBits) {
  const int gw = 9, gh = 7;
  std::vector<double> f(size_t(gw) * gh * 2, 0.0);
  const auto at = [&](int k, int j, int c) -> double& { return f[(size_t(j) * gw + k) * 2 + c]; };
  at(2, 1, 1) = 0.5;
  at(7, 5, 0) = -0.0;  // zero to NonZeroCells, set bits to SetBitCells
  at(5, 3, 0) = std::numeric_limits<double>::quiet_NaN();
  using Imaging::PixelRect;
  EXPECT_EQ(NonZeroCells(f, gw, gh, 2), (PixelRect{2, 1, 6, 4}));
  EXPECT_EQ(SetBitCells(f, gw, gh, 2), (PixelRect{2, 1, 8, 6}));
  const struct {
    PixelRect within, want;
  } cases[] = {{PixelRect::Frame(gw, gh), {2, 1, 6, 4}},
               {{3, 0, 9, 7}, {5, 3, 6, 4}},
               {{0, 2, 9, 7}, {5, 3, 6, 4}},
               {{0, 0, 2, 7}, {}},
               {{-3, -3, 40, 40}, {2, 1, 6, 4}},
               {{}, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(NonZeroCellsIn(f, gw, gh, 2, c.within), c.want) << c.within.x0 << "," << c.within.y0;
  }
  EXPECT_EQ(SetBitCells(std::vector<double>(size_t(gw) * gh * 2, 0.0), gw, gh, 2), PixelRect{});
}

namespace {

// Fills the kept arrays of n bytes with `byte`, so that a stage writing into one shows every byte it
// leaves unwritten.
void StaleArrays(size_t n, uint8_t byte) {
  std::vector<std::shared_ptr<std::vector<uint8_t>>> held;
  for (size_t i = 0; i < Imaging::PixelPool::kKept; ++i) {
    held.push_back(Imaging::PixelPool::Take(n));
    std::memset(held.back()->data(), byte, n);
  }
}

}  // namespace

TEST(ProcessorStages, StagesWriteEveryByteOfAKeptArray) {
  // Frames large enough for their outputs to come from the kept arrays, two sizes in turn, each output
  // taken from arrays an earlier frame left full of other bytes; every path of each stage: nothing to do,
  // an all-zero mask, confined work, work over the whole frame.
  const FrameSize frames[] = {{211, 131}, {173, 149}, {211, 131}};
  uint32_t seed = 101;
  int turn = 0;
  for (const FrameSize f : frames) {
    const size_t n = size_t(f.w) * f.h * 3;
    const RgbImage img = Noise(f.w, f.h, seed++);
    const int maskDim = 23;
    for (const MaskCase& m : kMasks) {
      const std::vector<float> mask = Mask(m, maskDim, maskDim, seed++);
      for (const double k : {0.0, 0.6}) {
        StaleArrays(n, turn++ % 2 ? 0xFF : 0x00);
        EXPECT_TRUE(
            SameBytes(Retouch::Apply(img, mask, maskDim, k), Retouch::ApplyReference(img, mask, maskDim, k)))
            << f.w << "x" << f.h << " " << m.name << " k " << k;
      }
      Parameters::ParameterBundle b;
      b.UnderEye = 0.7;
      b.EyeBrighten = 0.5;
      b.HairTone = 0.6;
      b.Warmth = 0.4;
      const Detect::FaceAnchors anchors = FaceAt(0.5, 0.45, 0.3);
      const Relight::Gates gates = Relight::GatesFor(anchors, b, true);
      const Relight::EyeStatistics stats = Relight::Statistics(img, anchors);
      StaleArrays(n, turn++ % 2 ? 0xFF : 0x00);
      EXPECT_TRUE(SameBytes(
          Relight::ApplyOnProcessor(img, anchors, b, gates, mask, maskDim, std::nullopt, 0, stats),
          Relight::ApplyOnProcessorReference(img, anchors, b, gates, mask, maskDim, std::nullopt, 0, stats)))
          << f.w << "x" << f.h << " " << m.name;
    }
    // Nothing asked of the relighting: a copy of the frame.
    StaleArrays(n, 0x5A);
    const Detect::FaceAnchors none;
    const RgbImage same = Relight::Apply(img, none, Parameters::ParameterBundle{}, std::nullopt, 0,
                                         std::nullopt, 0, nullptr, nullptr);
    EXPECT_TRUE(SameBytes(same, img)) << f.w << "x" << f.h;
    EXPECT_FALSE(same.SameAs(img));
  }
}
