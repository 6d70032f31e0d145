#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/maths/OneEuroFilter.h"

namespace Quorvel::Core::Pipeline {

// The two iris centres in frame pixels; the first is iris A (landmarks 468-472), the second iris B.
struct IrisCentres {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const IrisCentres&) const = default;
};

// State the de-age stage carries from frame to frame.
struct DeageState {
  std::shared_ptr<const std::vector<double>> biasAverage;
  std::shared_ptr<const std::vector<uint8_t>> cachedDeaged;
  std::shared_ptr<const std::vector<uint8_t>> cachedAligned;
  int64_t deageCallCount = 0;
  int64_t deageInferCount = 0;

  // Settings, read once per pipeline at first use.
  int32_t deageCadence = 0;  // 0: not yet read
  int32_t dim = 0;           // 0: not yet read
  double biasScale = -1;     // negative: not yet read
  bool twoPassLoaded = false;
  bool twoPassOn = false;
  double twoPassStart = -1;
  double twoPassMax = -1;

  // Iris smoothing: advances at most once per frame index, so every stage of one frame sees the same
  // centres. The filters are made at first use and never reset.
  std::optional<Maths::OneEuroVec2> irisFilterA;
  std::optional<Maths::OneEuroVec2> irisFilterB;
  IrisCentres irisCache;
  int64_t irisFrame = std::numeric_limits<int64_t>::min();

  // What a frame that is not de-aged drops, so the next de-aged frame starts afresh.
  void DropCarried() {
    biasAverage.reset();
    cachedDeaged.reset();
    cachedAligned.reset();
  }
};

}  // namespace Quorvel::Core::Pipeline
