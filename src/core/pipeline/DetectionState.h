#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/detect/BlazeFace.h"
#include "core/detect/FaceBox.h"
#include "core/detect/FaceDetection.h"
#include "core/pipeline/Stopwatch.h"

namespace Quorvel::Core::Pipeline {

// The square the next detector run looks at, in frame pixels: top-left corner and side.
struct SearchSquare {
  bool valid = false;
  double x = 0;
  double y = 0;
  double side = 0;
};

// State the detection stage carries from frame to frame.
struct DetectionState {
  explicit DetectionState(const ClockMs* clock) : modelClock(clock) {}
  // The stopwatch points at its owner's clock; a copy would outlive or mistake it.
  DetectionState(const DetectionState&) = delete;
  DetectionState& operator=(const DetectionState&) = delete;
  DetectionState(DetectionState&&) = delete;
  DetectionState& operator=(DetectionState&&) = delete;

  std::vector<Detect::Anchor> anchors = Detect::BlazeFace::GenerateAnchors();
  // Frame-normalised boxes of the last detector run that found a face; null after a miss.
  std::shared_ptr<const std::vector<Detect::FaceBox>> lastBoxes;
  SearchSquare searchSquare;
  // The last result that carried a mesh; never cleared.
  std::optional<Detect::FaceDetection> heldDetection;
  // Consecutive detector misses since the last result with a mesh.
  int32_t detectorMisses = 0;
  int32_t boxCadence = 0;  // 0: not yet read
  int64_t detectorCalls = 0;
  int64_t detectorRuns = 0;
  // Times the detector run and the mesh run.
  Stopwatch modelClock;
  // One-Euro state of the mesh output: previous smoothed values and filtered change; empty until the
  // first mesh, restarted only when the output length changes.
  std::optional<std::vector<float>> meshPrev;
  std::optional<std::vector<float>> meshDeriv;
};

}  // namespace Quorvel::Core::Pipeline
