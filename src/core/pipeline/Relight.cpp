#include "core/pipeline/Relight.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/errors/Exceptions.h"
#include "core/imaging/PixelPool.h"
#include "core/maths/MinMax.h"
#include "core/parallel/WorkerPool.h"
#include "core/parameters/Settings.h"
#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/Grade.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/PlaneBounds.h"

namespace Quorvel::Core::Pipeline {

using CompositeMath::Clamp;
using Detect::FaceAnchors;
using Imaging::PixelRect;
using Imaging::RgbImage;
using Maths::MaxOf;
using Maths::MinOf;
using Parameters::ParameterBundle;
using Parameters::ProcessSetting;
using Parameters::Settings;
using Mask = Relight::Mask;

namespace {

double Clamp01(double v) {
  return Clamp(v, 0.0, 1.0);
}

// Relight::SmoothStep, here where the per-pixel loops can have it inline.
inline double Smooth(double edge0, double edge1, double x) {
  const double t = Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

// Under-eye retone strength per unit of the slider, and fold softening per unit.
constexpr double kUnderEyeFactor = 0.85;
constexpr double kFoldFactor = 0.42;
// Hair tone: darkening towards (1 - 0.3) of the luma; the weight rises between mask values 0.12 and 0.55.
constexpr double kHairDarken = 0.3;
constexpr double kHairToneEdge0 = 0.12;
constexpr double kHairToneEdge1 = 0.55;
// Hair colour: its weight rises between mask values 0.12 and 0.4.
constexpr double kHairColourEdge0 = 0.12;
constexpr double kHairColourEdge1 = 0.4;
// Hair weights at or below this leave the pixel alone.
constexpr double kHairMinWeight = 0.003;
// At or below this mask value both hair weights are 0.
constexpr double kHairLowestEdge = std::min(kHairToneEdge0, kHairColourEdge0);

struct Ellipse {
  double cx = 0, cy = 0, rx = 0, ry = 0;
  double At(double u, double v) const {
    const double dx = (u - cx) / rx, dy = (v - cy) / ry;
    return Smooth(1, 0, std::sqrt(dx * dx + dy * dy));
  }
};

// The face regions whose weights the per-pixel steps read, in the order of Regions::Used.
enum FaceRegion : size_t {
  kUnderEyeB,
  kUnderEyeA,
  kFoldA,
  kFoldB,
  kForehead,
  kEyeB,
  kEyeA,
  kMouth,
  kFaceRegions
};
using Weights = std::array<double, kFaceRegions>;

// The regions of the face treatments, placed on the anchors and sized in eye distances.
struct Regions {
  Ellipse underEyeB, underEyeA, cheekB, cheekA, foldA, foldB, forehead, eyeB, eyeA, mouth;

  explicit Regions(const FaceAnchors& a) {
    const double s = a.EyeDist;
    underEyeB = {a.IrisBX, a.IrisBY + 0.25 * s, 0.32 * s, 0.18 * s};
    underEyeA = {a.IrisAX, a.IrisAY + 0.25 * s, 0.32 * s, 0.18 * s};
    cheekB = {a.IrisBX, a.IrisBY + 0.62 * s, 0.32 * s, 0.14 * s};
    cheekA = {a.IrisAX, a.IrisAY + 0.62 * s, 0.32 * s, 0.14 * s};
    foldA = {(a.NoseTipX + a.MouthCornerAX) / 2, (a.NoseTipY + a.MouthCornerAY) / 2, 0.12 * s, 0.22 * s};
    foldB = {(a.NoseTipX + a.MouthCornerBX) / 2, (a.NoseTipY + a.MouthCornerBY) / 2, 0.12 * s, 0.22 * s};
    forehead = {a.EyeMidX, a.EyeTopY, 0.7 * s, 0.25 * s};
    eyeB = {a.IrisBX, a.IrisBY, 0.3 * s, 0.2 * s};
    eyeA = {a.IrisAX, a.IrisAY, 0.3 * s, 0.2 * s};
    mouth = {(a.MouthMinX + a.MouthMaxX) / 2, (a.MouthMinY + a.MouthMaxY) / 2,
             MaxOf((a.MouthMaxX - a.MouthMinX) / 2, 1e-4), MaxOf((a.MouthMaxY - a.MouthMinY) / 2, 1e-4)};
  }

  std::array<const Ellipse*, kFaceRegions> Used() const {
    return {&underEyeB, &underEyeA, &foldA, &foldB, &forehead, &eyeB, &eyeA, &mouth};
  }
  Weights At(double u, double v) const {
    Weights w;
    const auto used = Used();
    for (size_t i = 0; i < kFaceRegions; ++i) w[i] = used[i]->At(u, v);
    return w;
  }
};

// (max - min)/max, 0 for a near-black pixel.
double Saturation(const Relight::Rgb& c, double threshold) {
  const double mx = MaxOf(c[0], MaxOf(c[1], c[2]));
  const double mn = MinOf(c[0], MinOf(c[1], c[2]));
  return mx > threshold ? (mx - mn) / mx : 0.0;
}

void MoveTowards(Relight::Rgb& c, const Relight::Rgb& target, double w) {
  for (size_t i = 0; i < 3; ++i) c[i] = c[i] + (target[i] - c[i]) * w;
}

Relight::Rgb Retone(const Relight::Rgb& c, double k, const Relight::EyeStats& st) {
  return Relight::UnderEyeRetone(c[0], c[1], c[2], k, st[1], st[2], st[4], st[5], st[6], st[7], st[8]);
}

// The four face treatments of one pixel with the region weights w at its centre.
void FaceSteps(Relight::Rgb& c, const Weights& w, const ParameterBundle& b,
               const Relight::EyeStatistics& st) {
  const double k = b.UnderEye * kUnderEyeFactor;
  const double wB = Clamp01(w[kUnderEyeB] * k);
  if (wB > 0) MoveTowards(c, Retone(c, k, st.B), wB);
  const double wA = Clamp01(w[kUnderEyeA] * k);
  if (wA > 0) MoveTowards(c, Retone(c, k, st.A), wA);

  const double f = Clamp01(w[kFoldA] + w[kFoldB] + w[kForehead]);
  const double kf = b.FoldSoften * f * Smooth(0.62, 0.26, Relight::Luma(c)) * kFoldFactor;
  for (double& ch : c) ch = Clamp01(ch + kf * (1 - ch));

  const double EB = b.EyeBrighten;
  if (EB > 0) {
    const double e = Clamp01(w[kEyeB] + w[kEyeA]);
    if (e > 0) {
      const double L = Relight::Luma(c);
      const double a = 1 - 0.2 * EB, m = 1 + 0.08 * EB, o = 0.1 * EB;
      Relight::Rgb t;
      for (size_t i = 0; i < 3; ++i) t[i] = Clamp01(((L + (c[i] - L) * a) - 0.5) * m + 0.5 + o);
      MoveTowards(c, t, e);
    }
  }

  const double TW = b.TeethWhiten;
  if (TW > 0) {
    const double t = w[kMouth];
    if (t > 0) {
      const double L = Relight::Luma(c);
      const double sat = Saturation(c, 1e-4);
      const double amt = Clamp01(TW * t * Smooth(0.32, 0.6, L) * Smooth(0.55, 0.25, sat));
      const double keep = 1 - Clamp01(0.6 * TW);
      Relight::Rgb wh;
      for (size_t i = 0; i < 3; ++i) wh[i] = Clamp01((c[i] - L) * keep + L + 0.12 * TW);
      MoveTowards(c, wh, amt);
    }
  }
}

// The pixels outside which every region that FaceSteps reads weighs 0, so that the steps leave a colour
// as it is: a region's weight is 0 once (u, v) is a whole radius from its centre on either axis, and the
// rectangle keeps two pixels more for rounding. The whole frame when a region or the fold strength is
// not finite (a NaN or infinite weight acts everywhere).
Imaging::PixelRect FaceReach(const Regions& rg, const ParameterBundle& b, int32_t W, int32_t H) {
  const Imaging::PixelRect frame = Imaging::PixelRect::Frame(W, H);
  if (!std::isfinite(b.FoldSoften)) return frame;
  Imaging::PixelRect all{};
  for (const Ellipse* e : rg.Used()) {
    const double values[] = {e->cx, e->cy, e->rx, e->ry};
    for (double value : values) {
      if (!std::isfinite(value)) return frame;
    }
    if (e->rx == 0 || e->ry == 0) return frame;
    all = all.United(EllipseReach(e->cx, e->cy, e->rx, e->ry, W, H));
  }
  return all;
}

// The face regions' weights over the face window, with what does not change along a row or a column
// worked out once. A plain region (finite centre, finite radii other than 0) weighs 0 wherever its squared
// horizontal or vertical offset reaches 1, so a row evaluates only the regions it crosses, on the columns
// where they may weigh more than 0. Every weight equals Ellipse::At.
class FaceColumns {
 public:
  struct Row {
    int32_t x0 = 0, x1 = 0;  // the columns where some region may weigh more than 0
    double v = 0;
    Weights dy2{};
    std::array<bool, kFaceRegions> crosses{};
  };

  FaceColumns(const Regions& rg, const ParameterBundle& b, PixelRect face, int32_t W)
      : face_(face), W_(W), plain_(std::isfinite(b.FoldSoften)) {
    const auto used = rg.Used();
    for (size_t i = 0; i < kFaceRegions; ++i) {
      const Ellipse& e = *used[i];
      regions_[i].e = &e;
      const bool finite =
          std::isfinite(e.cx) && std::isfinite(e.cy) && std::isfinite(e.rx) && std::isfinite(e.ry);
      if (!finite || e.rx == 0 || e.ry == 0) plain_ = false;
    }
    if (!plain_ || face.Empty()) return;
    for (Region& r : regions_) {
      r.dx2.resize(static_cast<size_t>(face.Width()));
      r.x0 = face.x1;
      r.x1 = face.x0;
      for (int32_t x = face.x0; x < face.x1; ++x) {
        const double u = (x + 0.5) / W;
        const double dx = (u - r.e->cx) / r.e->rx;
        const double d2 = dx * dx;
        r.dx2[static_cast<size_t>(x - face.x0)] = d2;
        if (d2 < 1) {
          r.x0 = std::min(r.x0, x);
          r.x1 = std::max(r.x1, x + 1);
        }
      }
    }
  }

  // The row at y, v = (y + 0.5)/H; no columns outside the face window. When a region is not plain or the
  // fold strength is not finite (its weight of 0 still moves a colour), the whole window.
  Row RowAt(int32_t y, double v) const {
    Row row;
    row.v = v;
    if (y < face_.y0 || y >= face_.y1) return row;
    if (!plain_) {
      row.x0 = face_.x0;
      row.x1 = face_.x1;
      return row;
    }
    row.x0 = face_.x1;
    row.x1 = face_.x0;
    for (size_t i = 0; i < kFaceRegions; ++i) {
      const Region& r = regions_[i];
      const double dy = (v - r.e->cy) / r.e->ry;
      row.dy2[i] = dy * dy;
      row.crosses[i] = row.dy2[i] < 1 && r.x0 < r.x1;
      if (!row.crosses[i]) continue;
      row.x0 = std::min(row.x0, r.x0);
      row.x1 = std::max(row.x1, r.x1);
    }
    if (row.x0 >= row.x1) row.x0 = row.x1 = 0;
    return row;
  }

  // The weights at column x of a row, x within the row's columns.
  Weights WeightsAt(const Row& row, int32_t x) const {
    Weights w{};
    if (!plain_) {
      const double u = (x + 0.5) / W_;
      for (size_t i = 0; i < kFaceRegions; ++i) w[i] = regions_[i].e->At(u, row.v);
      return w;
    }
    for (size_t i = 0; i < kFaceRegions; ++i) {
      const Region& r = regions_[i];
      if (!row.crosses[i] || x < r.x0 || x >= r.x1) continue;
      w[i] = Smooth(1, 0, std::sqrt(r.dx2[static_cast<size_t>(x - face_.x0)] + row.dy2[i]));
    }
    return w;
  }

 private:
  struct Region {
    const Ellipse* e = nullptr;
    int32_t x0 = 0, x1 = 0;   // the window's columns where the squared horizontal offset is below 1
    std::vector<double> dx2;  // squared horizontal offsets over the window's columns
  };
  std::array<Region, kFaceRegions> regions_;
  PixelRect face_;
  int32_t W_;
  bool plain_;
};

// The hair and skin masks' bilinear taps along the frame's columns, worked out once per frame, as
// Morph::SampleMask works them out; and the window outside which every hair tap is at most the lowest
// hair edge.
class HairColumns {
 public:
  struct Row {
    const float* hair0 = nullptr;
    const float* hair1 = nullptr;
    const float* skin0 = nullptr;
    const float* skin1 = nullptr;
    double hairF = 0, skinF = 0;
  };

  // Masks already checked to hold side * side values; no hair mask, no window.
  HairColumns(Mask hair, int32_t hairDim, Mask skin, int32_t skinDim, int32_t W)
      : hair_(hair), skin_(skin), hairDim_(hairDim), skinDim_(skinDim), W_(W) {
    if (!hair_) return;
    const auto columns = [W](int32_t n) {
      std::vector<BilinearTaps::Axis> taps;
      taps.reserve(static_cast<size_t>(W));
      for (int32_t x = 0; x < W; ++x) taps.emplace_back((x + 0.5) / W * n - 0.5, n);
      return taps;
    };
    hairX_ = columns(hairDim);
    if (skin_) skinX_ = columns(skinDim);
  }

  PixelRect Window(int32_t H) const {
    if (!hair_) return {};
    // NaN taps are left out: a NaN sample weighs nothing either.
    const auto edge = static_cast<float>(kHairLowestEdge);
    return SampledReach(AboveBounds(*hair_, hairDim_, hairDim_, edge), hairDim_, hairDim_, W_, H);
  }

  Row RowAt(double v) const {
    Row row;
    const auto rows = [v](std::span<const float> m, int32_t n, const float*& r0, const float*& r1,
                          double& f) {
      const BilinearTaps::Axis y(v * n - 0.5, n);
      r0 = m.data() + y.i0 * static_cast<size_t>(n);
      r1 = m.data() + y.i1 * static_cast<size_t>(n);
      f = y.f;
    };
    rows(*hair_, hairDim_, row.hair0, row.hair1, row.hairF);
    if (skin_) rows(*skin_, skinDim_, row.skin0, row.skin1, row.skinF);
    return row;
  }

  double Hair(const Row& row, int32_t x) const {
    const BilinearTaps::Axis& t = hairX_[static_cast<size_t>(x)];
    return BilinearTaps::Mix(row.hair0[t.i0], row.hair0[t.i1], row.hair1[t.i0], row.hair1[t.i1], t.f,
                             row.hairF);
  }
  // 0 without a skin mask.
  double Skin(const Row& row, int32_t x) const {
    if (!skin_) return 0.0;
    const BilinearTaps::Axis& t = skinX_[static_cast<size_t>(x)];
    return BilinearTaps::Mix(row.skin0[t.i0], row.skin0[t.i1], row.skin1[t.i0], row.skin1[t.i1], t.f,
                             row.skinF);
  }

 private:
  Mask hair_, skin_;
  int32_t hairDim_, skinDim_, W_;
  std::vector<BilinearTaps::Axis> hairX_, skinX_;
};

void CheckImage(const RgbImage& image) {
  if (image.Width() <= 0 || image.Height() <= 0) {
    throw ArgumentError("cannot sample an empty image (" + std::to_string(image.Width()) + "x" +
                        std::to_string(image.Height()) + ")");
  }
}

// Accumulates over the 37 of 7 x 7 grid points that lie inside the unit disc; hsv, then rgb when asked.
template <size_t N>
std::array<double, N> RegionMean(const RgbImage& image, double cx, double cy, double rx, double ry) {
  std::array<double, N> sum{};
  int count = 0;
  for (int j = 0; j < 7; ++j) {
    for (int k = 0; k < 7; ++k) {
      const double ox = (k + 0.5) / 7 * 2 - 1, oy = (j + 0.5) / 7 * 2 - 1;
      if (ox * ox + oy * oy > 1) continue;
      const Relight::Rgb c = Relight::SampleUv(image, cx + ox * rx, cy + oy * ry);
      const Relight::Rgb hsv = Relight::Rgb2Hsv(c[0], c[1], c[2]);
      for (size_t i = 0; i < 3; ++i) sum[i] += hsv[i];
      if constexpr (N == 6) {
        for (size_t i = 0; i < 3; ++i) sum[3 + i] += c[i];
      }
      ++count;
    }
  }
  if (count > 0) {
    for (double& s : sum) s /= count;
  }
  return sum;
}

ProcessSetting<float>& DebagAlphaSetting() {
  // Shared by every pipeline; the mutex of ProcessSetting makes a concurrent first read safe.
  static ProcessSetting<float> setting([] {
    const auto text = Settings::Get("QUORVEL_DEBAG_EMA");
    double v = 0;
    if (!text || !Settings::ParseReal(*text, v)) return 0.1f;
    // Clamped before narrowing: a value beyond float's range must not reach the conversion.
    return static_cast<float>(v < 0 ? 0.0 : (v > 1 ? 1.0 : v));
  });
  return setting;
}

}  // namespace

Relight::Gates Relight::GatesFor(const FaceAnchors& anchors, const ParameterBundle& b, bool hasHairMask) {
  Gates g;
  g.face = anchors.Valid && (b.UnderEye > 0 || b.FoldSoften > 0 || b.EyeBrighten > 0 || b.TeethWhiten > 0);
  g.grade = b.Warmth != 0.5 || b.Relight != 0.5;
  g.hair = (b.HairTone > 0 || b.HairColorAmt > 0) && hasHairMask;
  return g;
}

Relight::EyeStatistics Relight::Statistics(const RgbImage& image, const FaceAnchors& anchors) {
  const Regions rg(anchors);
  EyeStatistics st;
  const auto fill = [&](EyeStats& out, const Ellipse& ue, const Ellipse& ck) {
    const Rgb u = RegionMeanHsv(image, ue.cx, ue.cy, ue.rx, ue.ry);
    const std::array<double, 6> c = RegionMeanHsvRgb(image, ck.cx, ck.cy, ck.rx, ck.ry);
    out = {u[0], u[1], u[2], c[0], c[1], c[2], c[3], c[4], c[5]};
  };
  fill(st.B, rg.underEyeB, rg.cheekB);
  fill(st.A, rg.underEyeA, rg.cheekA);
  return st;
}

RgbImage Relight::Apply(const RgbImage& image, const FaceAnchors& anchors, const ParameterBundle& bundle,
                        Mask hair, int32_t hairDim, Mask skin, int32_t skinDim,
                        Backends::IComputeBackend* compute, DebagEmaState* state) {
  const Gates gates = GatesFor(anchors, bundle, hair.has_value());
  if (!gates.Any()) return RgbImage(image.Width(), image.Height(), Imaging::PixelPool::CopyOf(image.Bytes()));

  EyeStatistics stats = Statistics(image, anchors);
  if (state && gates.face && bundle.UnderEye > 0) {
    const double t = DebagAlpha();
    const auto average = [t](EyeStats& cur, const std::optional<std::vector<double>>& prev) {
      if (!prev || prev->size() != kEyeStatCount) return;
      for (size_t i = 0; i < kEyeStatCount; ++i) cur[i] = cur[i] * t + (*prev)[i] * (1 - t);
    };
    average(stats.B, state->IrisBStats);
    average(stats.A, state->IrisAStats);
    state->IrisBStats.emplace(stats.B.begin(), stats.B.end());
    state->IrisAStats.emplace(stats.A.begin(), stats.A.end());
  }

  if (compute) {
    const std::vector<float> u =
        GpuParameters(image, anchors, bundle, gates, hairDim, skinDim, skin.has_value(), stats);
    return RgbImage(
        image.Width(), image.Height(),
        compute->Relight(image.Pixels(), image.Width(), image.Height(), hair, hairDim, skin, skinDim, u));
  }
  return ApplyOnProcessor(image, anchors, bundle, gates, hair, hairDim, skin, skinDim, stats);
}

std::vector<float> Relight::GpuParameters(const RgbImage& image, const FaceAnchors& a,
                                          const ParameterBundle& b, const Gates& gates, int32_t hairDim,
                                          int32_t skinDim, bool hasSkin, const EyeStatistics& stats) {
  const Regions rg(a);
  const Rgb cheekB = SampleUv(image, rg.cheekB.cx, rg.cheekB.cy);
  const Rgb cheekA = SampleUv(image, rg.cheekA.cx, rg.cheekA.cy);
  const double values[kParameterCount] = {
      gates.face ? 1.0 : 0.0,
      gates.hair ? 1.0 : 0.0,
      hasSkin ? 1.0 : 0.0,
      static_cast<double>(image.Width()),
      static_cast<double>(image.Height()),
      static_cast<double>(hairDim),
      static_cast<double>(skinDim),
      b.UnderEye,
      b.FoldSoften,
      b.EyeBrighten,
      b.TeethWhiten,
      b.Warmth,
      b.Relight,
      b.HairTone,
      b.HairColorR,
      b.HairColorG,
      b.HairColorB,
      b.HairColorAmt,
      kUnderEyeFactor,
      kFoldFactor,
      rg.underEyeB.cx,
      rg.underEyeB.cy,
      rg.underEyeA.cx,
      rg.underEyeA.cy,
      rg.underEyeB.rx,
      rg.underEyeB.ry,
      cheekB[0],
      cheekB[1],
      cheekB[2],
      cheekA[0],
      cheekA[1],
      cheekA[2],
      Luma(cheekB),
      Luma(cheekA),
      rg.foldA.cx,
      rg.foldA.cy,
      rg.foldB.cx,
      rg.foldB.cy,
      rg.foldA.rx,
      rg.foldA.ry,
      rg.forehead.rx,
      rg.forehead.ry,
      rg.forehead.cx,
      rg.forehead.cy,
      a.IrisBX,
      a.IrisBY,
      a.IrisAX,
      a.IrisAY,
      rg.eyeB.rx,
      rg.eyeB.ry,
      rg.mouth.cx,
      rg.mouth.cy,
      rg.mouth.rx,
      rg.mouth.ry,
      0.0,  // 54 to 56: read by no step
      0.0,
      0.0,
      kHairDarken,
      kHairToneEdge0,
      kHairToneEdge1,
      stats.B[0],
      stats.B[1],
      stats.B[2],
      stats.B[3],
      stats.B[4],
      stats.B[5],
      stats.B[6],
      stats.B[7],
      stats.B[8],
      stats.A[0],
      stats.A[1],
      stats.A[2],
      stats.A[3],
      stats.A[4],
      stats.A[5],
      stats.A[6],
      stats.A[7],
      stats.A[8],
  };
  std::vector<float> u(kParameterCount);
  for (size_t i = 0; i < kParameterCount; ++i) u[i] = static_cast<float>(values[i]);
  return u;
}

RgbImage Relight::ApplyOnProcessor(const RgbImage& image, const FaceAnchors& anchors,
                                   const ParameterBundle& b, const Gates& gates, Mask hair, int32_t hairDim,
                                   Mask skin, int32_t skinDim, const EyeStatistics& stats) {
  const int32_t W = image.Width(), H = image.Height();
  const bool hairOn = gates.hair && hair.has_value();
  const auto square = [](Mask m, int32_t side) {
    return side >= 1 && m->size() >= static_cast<size_t>(side) * static_cast<size_t>(side);
  };
  // Masks of the wrong size are refused by the plain loop's sampler.
  if (W < 1 || H < 1 || (hairOn && (!square(hair, hairDim) || (skin && !square(skin, skinDim))))) {
    return ApplyOnProcessorReference(image, anchors, b, gates, hair, hairDim, skin, skinDim, stats);
  }
  const Regions rg(anchors);
  const PixelRect face = gates.face ? FaceReach(rg, b, W, H) : PixelRect{};
  const FaceColumns faceColumns(rg, b, face, W);
  const HairColumns hairColumns(hairOn ? hair : std::nullopt, hairDim, hairOn ? skin : std::nullopt, skinDim,
                                W);
  const PixelRect hairWin = hairColumns.Window(H);

  // Where only the grade acts, it treats each channel on its own: a byte per byte, and the double that
  // the hair steps start from.
  std::array<std::array<uint8_t, 256>, 3> graded{};
  std::array<std::array<double, 256>, 3> gradedValue{};
  for (size_t v = 0; v < 256; ++v) {
    const double c = v / 255.0;
    const Rgb g = Grade::GradePixel(c, c, c, b.Warmth, b.Relight);
    for (size_t i = 0; i < 3; ++i) {
      graded[i][v] = CompositeMath::ToByte(255 * g[i]);
      gradedValue[i][v] = g[i];
    }
  }
  const auto gradeOnly = [r = graded[0].data(), g = graded[1].data(), bl = graded[2].data()](
                             const uint8_t* in, uint8_t* o, int32_t x0, int32_t x1) {
    for (size_t p = static_cast<size_t>(x0) * 3, end = static_cast<size_t>(x1) * 3; p < end; p += 3) {
      const uint8_t i0 = in[p], i1 = in[p + 1], i2 = in[p + 2];
      o[p] = r[i0];
      o[p + 1] = g[i1];
      o[p + 2] = bl[i2];
    }
  };
  const std::span<const uint8_t> px = image.Bytes();
  // Every row writes each of its bytes: graded outright, or worked out in the busy span.
  const auto outArray = Imaging::PixelPool::Take(px.size());
  std::vector<uint8_t>& out = *outArray;
  const size_t rowBytes = static_cast<size_t>(W) * 3;
  Parallel::ForEachRow(0, H, int64_t{W} * 4, [&](int32_t y) {
    const uint8_t* in = px.data() + static_cast<size_t>(y) * rowBytes;
    uint8_t* o = out.data() + static_cast<size_t>(y) * rowBytes;
    const double v = (y + 0.5) / H;
    const FaceColumns::Row faceRow = faceColumns.RowAt(y, v);
    const bool hairRow = y >= hairWin.y0 && y < hairWin.y1;
    const HairColumns::Row hairTaps = hairRow ? hairColumns.RowAt(v) : HairColumns::Row{};
    const PixelRect hairSpan = hairRow ? PixelRect{hairWin.x0, y, hairWin.x1, y + 1} : PixelRect{};
    const PixelRect faceSpan{faceRow.x0, y, faceRow.x1, y + 1};
    const PixelRect busy = faceSpan.United(hairSpan);
    if (busy.Empty()) {
      gradeOnly(in, o, 0, W);
      return;
    }
    gradeOnly(in, o, 0, busy.x0);
    gradeOnly(in, o, busy.x1, W);
    for (int32_t x = busy.x0; x < busy.x1; ++x) {
      const size_t p = static_cast<size_t>(x) * 3;
      const bool inFace = x >= faceRow.x0 && x < faceRow.x1;
      const bool inHair = x >= hairSpan.x0 && x < hairSpan.x1;
      // A hair mask sample at or below the lower edges of both hair weights makes both 0: no hair step.
      const double hm = inHair ? hairColumns.Hair(hairTaps, x) : 0.0;
      const bool hairActs = inHair && !(hm <= kHairLowestEdge);
      Rgb c;
      if (inFace) {
        c = {in[p] / 255.0, in[p + 1] / 255.0, in[p + 2] / 255.0};
        FaceSteps(c, faceColumns.WeightsAt(faceRow, x), b, stats);
        c = Grade::GradePixel(c[0], c[1], c[2], b.Warmth, b.Relight);
      } else if (hairActs) {
        c = {gradedValue[0][in[p]], gradedValue[1][in[p + 1]], gradedValue[2][in[p + 2]]};
      } else {
        gradeOnly(in, o, x, x + 1);
        continue;
      }
      if (hairActs) c = HairPixel(c, hm, hairColumns.Skin(hairTaps, x), b);
      for (size_t i = 0; i < 3; ++i) o[p + i] = CompositeMath::ToByte(255 * c[i]);
    }
  });
  return RgbImage(W, H, outArray);
}

RgbImage Relight::ApplyOnProcessorReference(const RgbImage& image, const FaceAnchors& anchors,
                                            const ParameterBundle& b, const Gates& gates, Mask hair,
                                            int32_t hairDim, Mask skin, int32_t skinDim,
                                            const EyeStatistics& stats) {
  const int32_t W = image.Width(), H = image.Height();
  // A hair gate without a mask (possible for a direct caller) has nothing to sample.
  const bool hairOn = gates.hair && hair.has_value();
  const Regions rg(anchors);
  const std::span<const uint8_t> px = image.Bytes();
  std::vector<uint8_t> out(px.size());
  for (int32_t y = 0; y < H; ++y) {
    const double v = (y + 0.5) / H;
    for (int32_t x = 0; x < W; ++x) {
      const double u = (x + 0.5) / W;
      const size_t p = (static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * 3;
      Rgb c{px[p] / 255.0, px[p + 1] / 255.0, px[p + 2] / 255.0};
      if (gates.face) FaceSteps(c, rg.At(u, v), b, stats);
      c = Grade::GradePixel(c[0], c[1], c[2], b.Warmth, b.Relight);
      if (hairOn) {
        const double hm = Morph::SampleMask(*hair, hairDim, u, v);
        const double sk = skin ? Morph::SampleMask(*skin, skinDim, u, v) : 0.0;
        c = HairPixel(c, hm, sk, b);
      }
      for (size_t i = 0; i < 3; ++i) out[p + i] = CompositeMath::ToByte(255 * c[i]);
    }
  }
  return RgbImage(W, H, std::move(out));
}

Relight::Rgb Relight::HairPixel(const Rgb& in, double hm, double sk, const ParameterBundle& b) {
  const double x = 1 - 0.9 * sk;  // skin keeps a tenth of the effect
  const double wT = Smooth(kHairToneEdge0, kHairToneEdge1, hm) * x;
  const double wC = Smooth(kHairColourEdge0, kHairColourEdge1, hm) * x;
  if (!(wT > kHairMinWeight) && !(wC > kHairMinWeight)) return in;
  Rgb c = in;

  const double HT = b.HairTone;
  if (HT > 0 && wT > kHairMinWeight) {
    const double L = Luma(c);
    const double sat = Saturation(c, 1e-4);
    const double a = (1 - Smooth(0.06, 0.42, sat)) * Smooth(0.1, 0.28, L);
    const double target = Clamp01((1 - kHairDarken) * L);
    const double amt = Clamp01(HT * wT * a) * 0.85;
    for (double& ch : c) ch = Clamp01(ch + (target - ch) * amt);
  }

  const double HCA = b.HairColorAmt;
  if (HCA > 0 && wC > kHairMinWeight) {
    const double L = Luma(c);
    const Rgb T{b.HairColorR, b.HairColorG, b.HairColorB};
    const double Lt = MaxOf(Luma(T), 0.001);
    const double a = Clamp01(HCA * wC);
    for (size_t i = 0; i < 3; ++i) {
      const double tint = Clamp01(c[i] * T[i] / Lt);
      const double shade = Clamp01(T[i] * ((L / Lt - 1) * 0.5 + 1));
      const double mix = tint + (shade - tint) * 0.35;
      c[i] = Clamp01(c[i] + (mix - c[i]) * a * 0.9);
    }
  }
  return c;
}

Relight::Rgb Relight::UnderEyeRetone(double r, double g, double b, double k, double ueS, double ueV,
                                     double ckS, double ckV, double ckR, double ckG, double ckB) {
  const Rgb hsv = Rgb2Hsv(r, g, b);
  // The cheek's hue, from its mean colour lifted by 0.5 in every channel.
  const double hue = Clamp01(Rgb2Hsv(ckR + 0.5, ckG + 0.5, ckB + 0.5)[0]);
  const double s = Clamp01((hsv[1] - ueS) * (1 - k) + ckS);
  const double v = Clamp01((hsv[2] - ueV) * (1 - k) + ckV);
  return Hsv2Rgb(hue, s, v);
}

Relight::Rgb Relight::RegionMeanHsv(const RgbImage& image, double cx, double cy, double rx, double ry) {
  return RegionMean<3>(image, cx, cy, rx, ry);
}

std::array<double, 6> Relight::RegionMeanHsvRgb(const RgbImage& image, double cx, double cy, double rx,
                                                double ry) {
  return RegionMean<6>(image, cx, cy, rx, ry);
}

Relight::Rgb Relight::Rgb2Hsv(double r, double g, double b) {
  const double mx = MaxOf(r, MaxOf(g, b)), mn = MinOf(r, MinOf(g, b));
  const double d = mx - mn;
  const double s = mx > 1e-10 ? d / mx : 0.0;
  double h;
  if (d < 1e-10) {
    h = 0;
  } else if (mx == r) {
    h = (g - b) / d;
  } else if (mx == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  h /= 6;
  if (h < 0) h += 1;
  return {h, s, mx};
}

Relight::Rgb Relight::Hsv2Rgb(double h, double s, double v) {
  if (s <= 1e-10) return {v, v, v};
  h = h - std::floor(h);
  const double h6 = 6 * h;
  // The sector stays a double: a NaN hue must not reach an integer conversion.
  const double i = std::floor(h6);
  const double f = h6 - i;
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  if (i == 0) return {v, t, p};
  if (i == 1) return {q, v, p};
  if (i == 2) return {p, v, t};
  if (i == 3) return {p, q, v};
  if (i == 4) return {t, p, v};
  return {v, p, q};
}

double Relight::SmoothStep(double edge0, double edge1, double x) {
  return Smooth(edge0, edge1, x);
}

double Relight::Luma(const Rgb& c) {
  return CompositeMath::Luma(c[0], c[1], c[2]);
}

Relight::Rgb Relight::SampleUv(const RgbImage& image, double u, double v) {
  CheckImage(image);
  const int32_t W = image.Width(), H = image.Height();
  const BilinearTaps::Axis x(u * W - 0.5, W), y(v * H - 0.5, H);
  const std::span<const uint8_t> px = image.Bytes();
  const size_t w = static_cast<size_t>(W);
  Rgb out;
  for (size_t c = 0; c < 3; ++c) {
    const auto at = [&](size_t cx, size_t cy) { return px[(cy * w + cx) * 3 + c] / 255.0; };
    out[c] = BilinearTaps::Mix(at(x.i0, y.i0), at(x.i1, y.i0), at(x.i0, y.i1), at(x.i1, y.i1), x.f, y.f);
  }
  return out;
}

double Relight::SampleMaskUv(std::span<const float> mask, int32_t side, double u, double v) {
  return Morph::SampleMask(mask, side, u, v);
}

double Relight::DebagAlpha() {
  return DebagAlphaSetting().Get();
}

}  // namespace Quorvel::Core::Pipeline
