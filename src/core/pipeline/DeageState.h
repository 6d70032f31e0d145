#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvel::Core::Pipeline {

// State the de-age stage carries from frame to frame.
struct DeageState {
  std::shared_ptr<const std::vector<double>> biasAverage;
  std::shared_ptr<const std::vector<uint8_t>> cachedDeaged;
  std::shared_ptr<const std::vector<uint8_t>> cachedAligned;
  int64_t deageCallCount = 0;
  int64_t deageInferCount = 0;

  // What a frame that is not de-aged drops, so the next de-aged frame starts afresh.
  void DropCarried() {
    biasAverage.reset();
    cachedDeaged.reset();
    cachedAligned.reset();
  }
};

}  // namespace Quorvel::Core::Pipeline
