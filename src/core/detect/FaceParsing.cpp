#include "core/detect/FaceParsing.h"

#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/parallel/WorkerPool.h"

namespace Quorvel::Core::Detect {

namespace {

void CheckArguments(std::span<const float> logits, int32_t dim, int32_t channel) {
  const int64_t expected = static_cast<int64_t>(dim) * dim * FaceParsing::kClasses;
  if (static_cast<int64_t>(logits.size()) != expected) {
    throw ArgumentError("Expected " + std::to_string(expected) + " floats for dim=" + std::to_string(dim) +
                        ", got " + std::to_string(logits.size()) + ".");
  }
  if (channel < 0 || channel >= FaceParsing::kClasses) {
    throw ArgumentOutOfRangeError("channel must lie in 0.." + std::to_string(FaceParsing::kClasses - 1) +
                                  ", got " + std::to_string(channel));
  }
}

// The softmax of one pixel's logits l, for channel.
float Probability(const float* l, int32_t channel) {
  float m = l[0];
  for (int j = 1; j < FaceParsing::kClasses; ++j) {
    if (l[j] > m) m = l[j];
  }
  float sum = 0;
  for (int j = 0; j < FaceParsing::kClasses; ++j) sum = std::exp(l[j] - m) + sum;
  const float e = std::exp(l[channel] - m);
  return sum > 0 ? e / sum : 0.0f;
}

}  // namespace

std::vector<float> FaceParsing::ChannelMask(std::span<const float> logits, int32_t dim, int32_t channel) {
  CheckArguments(logits, dim, channel);
  if (dim <= 0) return ChannelMaskReference(logits, dim, channel);
  std::vector<float> mask(static_cast<size_t>(dim) * static_cast<size_t>(dim));
  // Pixels are independent; rows run in parallel.
  Parallel::ForEachRow(0, dim, int64_t{dim} * kClasses * 8, [&](int32_t y) {
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(dim);
    for (size_t i = first; i < first + static_cast<size_t>(dim); ++i) {
      mask[i] = Probability(&logits[i * kClasses], channel);
    }
  });
  return mask;
}

std::vector<float> FaceParsing::ChannelMaskReference(std::span<const float> logits, int32_t dim,
                                                     int32_t channel) {
  CheckArguments(logits, dim, channel);
  std::vector<float> mask(logits.size() / kClasses);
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
