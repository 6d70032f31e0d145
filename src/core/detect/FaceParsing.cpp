#include "core/detect/FaceParsing.h"

#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"

namespace Quorvel::Core::Detect {

std::vector<float> FaceParsing::ChannelMask(std::span<const float> logits, int32_t dim, int32_t channel) {
  const int64_t pixels = static_cast<int64_t>(dim) * dim;
  const int64_t expected = pixels * kClasses;
  if (static_cast<int64_t>(logits.size()) != expected) {
    throw ArgumentError("Expected " + std::to_string(expected) + " floats for dim=" + std::to_string(dim) +
                        ", got " + std::to_string(logits.size()) + ".");
  }
  if (channel < 0 || channel >= kClasses) {
    throw ArgumentOutOfRangeError("channel must lie in 0.." + std::to_string(kClasses - 1) + ", got " +
                                  std::to_string(channel));
  }

  std::vector<float> mask(static_cast<size_t>(pixels));
  for (size_t i = 0; i < mask.size(); ++i) {
    const float* l = &logits[i * kClasses];
    float m = l[0];
    for (int j = 1; j < kClasses; ++j) {
      if (l[j] > m) m = l[j];
    }
    float sum = 0;
    for (int j = 0; j < kClasses; ++j) sum = std::exp(l[j] - m) + sum;
    const float e = std::exp(l[channel] - m);
    mask[i] = sum > 0 ? e / sum : 0.0f;
  }
  return mask;
}

}  // namespace Quorvel::Core::Detect
