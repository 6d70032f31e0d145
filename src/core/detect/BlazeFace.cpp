/*
 * Turns the 128x128 face detector's raw outputs into face boxes. GenerateAnchors lays out the
 * fixed anchor grid. Decode pairs the i-th anchor with the i-th score logit and the i-th group of
 * sixteen regressors, keeps anchors whose Sigmoid score passes the threshold, offsets their box
 * from the anchor centre, orders the candidates by CompareByScoreDescending and drops any whose
 * Iou with an already kept box reaches the overlap threshold.
 */
#include "core/detect/BlazeFace.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/maths/MinMax.h"

namespace Quorvel::Core::Detect {

namespace {

// One stride per layer; consecutive equal strides share one grid with two anchors per layer, so 8
// gives 16x16 cells x 2 and the three 16s give 8x8 cells x 6, 512 + 384 = 896 anchors.
constexpr int32_t kStrides[] = {8, 16, 16, 16};

void RequireLength(const char* name, size_t have, size_t need) {
  if (have < need) {
    throw IndexOutOfRangeError(std::string(name) + " must have at least " + std::to_string(need) +
                               " elements, got " + std::to_string(have));
  }
}

}  // namespace

std::vector<Anchor> BlazeFace::GenerateAnchors() {
  std::vector<Anchor> anchors;
  anchors.reserve(kAnchorCount);
  constexpr size_t layers = std::size(kStrides);
  size_t i = 0;
  while (i < layers) {
    const int32_t s = kStrides[i];
    int32_t n = 0;
    // Counts the run of layers sharing stride s, moving i past all of them.
    while (i < layers && kStrides[i] == s) {
      ++n;
      ++i;
    }
    const int32_t fm = kInputSize / s;
    for (int32_t y = 0; y < fm; ++y) {
      for (int32_t x = 0; x < fm; ++x) {
        const float cx = (static_cast<float>(x) + 0.5f) / static_cast<float>(fm);
        const float cy = (static_cast<float>(y) + 0.5f) / static_cast<float>(fm);
        // Every anchor has unit width and height, so Decode's scaling by a[2] and a[3] leaves the
        // regression values only divided by 128.
        for (int32_t k = 0; k < 2 * n; ++k) anchors.push_back({cx, cy, 1.0f, 1.0f});
      }
    }
  }
  return anchors;
}

double BlazeFace::Sigmoid(double x) {
  // Clamping keeps exp from overflowing to infinity; NaN fails both comparisons and passes through
  // unchanged.
  if (x < -100) x = -100;
  if (x > 100) x = 100;
  return 1.0 / (1.0 + std::exp(-x));
}

double BlazeFace::Iou(const FaceBox& a, const FaceBox& b) {
  using Maths::MaxOf;
  using Maths::MinOf;
  const double ih = MaxOf(0.0, MinOf(a.YMax, b.YMax) - MaxOf(a.YMin, b.YMin));
  const double iw = MaxOf(0.0, MinOf(a.XMax, b.XMax) - MaxOf(a.XMin, b.XMin));
  const double inter = ih * iw;
  const double areaA = (a.YMax - a.YMin) * (a.XMax - a.XMin);
  const double areaB = (b.YMax - b.YMin) * (b.XMax - b.XMin);
  // The 1e-9 keeps two zero-area boxes from giving 0 divided by 0.
  return inter / (areaA + areaB - inter + 1e-9);
}

int CompareByScoreDescending(const FaceBox& a, const FaceBox& b) {
  // b's score compared with a's in the total order of doubles.
  const bool an = std::isnan(a.Score), bn = std::isnan(b.Score);
  // If either score is NaN: two NaNs tie, otherwise the NaN one sorts after the number.
  if (an || bn) return an == bn ? 0 : (bn ? -1 : 1);
  if (b.Score < a.Score) return -1;
  if (b.Score > a.Score) return 1;
  return 0;
}

std::vector<FaceBox> BlazeFace::Decode(std::span<const float> regressors,
                                       std::span<const float> classificators, std::span<const Anchor> anchors,
                                       double scoreThreshold, double iouThreshold) {
  RequireLength("regressors", regressors.size(), size_t{kAnchorCount} * kRegressorsPerAnchor);
  RequireLength("classificators", classificators.size(), kAnchorCount);
  RequireLength("anchors", anchors.size(), kAnchorCount);

  std::vector<FaceBox> candidates;
  for (size_t i = 0; i < kAnchorCount; ++i) {
    const double s = Sigmoid(static_cast<double>(classificators[i]));
    // Written as a negation so a NaN score, for which every comparison is false, is skipped too.
    if (!(s > scoreThreshold)) continue;
    const Anchor& a = anchors[i];
    const size_t k = kRegressorsPerAnchor * i;
    // Regression values are in pixels of the 128 input side, so dividing by 128 makes them
    // fractions; e.g. 64, 0, 32, 32 at anchor (0.5, 0.5) give centre x 1.0, y 0.5 and width and
    // height 0.25.
    const double cx = static_cast<double>(regressors[k]) / 128 * a[2] + a[0];
    const double cy = static_cast<double>(regressors[k + 1]) / 128 * a[3] + a[1];
    const double w = static_cast<double>(regressors[k + 2]) / 128 * a[2];
    const double h = static_cast<double>(regressors[k + 3]) / 128 * a[3];
    // Built in FaceBox's field order: YMin, XMin, YMax, XMax, Score.
    candidates.push_back({cy - h / 2, cx - w / 2, cy + h / 2, cx + w / 2, s});
  }

  // Stable, so equal scores keep anchor order and the choice between them is reproducible.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const FaceBox& a, const FaceBox& b) { return CompareByScoreDescending(a, b) < 0; });

  std::vector<FaceBox> kept;
  // Greedy suppression: candidates come in falling score order and each is compared only with the
  // boxes kept so far.
  for (const FaceBox& c : candidates) {
    const bool overlaps =
        std::any_of(kept.begin(), kept.end(), [&](const FaceBox& k) { return Iou(c, k) >= iouThreshold; });
    if (!overlaps) kept.push_back(c);
  }
  return kept;
}

}  // namespace Quorvel::Core::Detect
