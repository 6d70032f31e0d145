/*
 * Turns the face-parsing model's channel-last logits into per-pixel softmax probabilities for
 * chosen classes. ChannelMask and ChannelMasks check their arguments, then split rows over the
 * worker pool. There, PixelSoftmax builds each pixel's softmax once and it is read for every
 * requested class. ChannelMaskReference does the same arithmetic one pixel at a time. Both paths
 * subtract the pixel's maximum before exponentiating and add the exponentials in class order, so
 * they give the same values.
 */
#include "core/detect/FaceParsing.h"

#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/parallel/WorkerPool.h"

namespace Quorvel::Core::Detect {

namespace {

// The logits must hold exactly dim*dim*6 floats, with the product taken in int64 so a large dim
// cannot overflow the check; dim 512 needs 1572864.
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

// A pixel's exponentials exp(l[j] - m) and their sum in class order. The difference of the maximum with
// itself is exactly 0, whose exponential is exactly 1, so that call is spared.
struct PixelSoftmax {
  float e[FaceParsing::kClasses];
  float sum;

  explicit PixelSoftmax(const float* l) {
    float m = l[0];
    for (int j = 1; j < FaceParsing::kClasses; ++j) {
      if (l[j] > m) m = l[j];
    }
    sum = 0;
    for (int j = 0; j < FaceParsing::kClasses; ++j) {
      const float d = l[j] - m;
      e[j] = d == 0 ? 1.0f : std::exp(d);
      // The sum is taken as e + sum in class order, exactly as ChannelMaskReference does it, so
      // both paths produce the same probabilities.
      sum = e[j] + sum;
    }
  }

  // A NaN sum fails this test and gives 0 rather than NaN.
  float Probability(int32_t channel) const { return sum > 0 ? e[channel] / sum : 0.0f; }
};

}  // namespace

std::vector<float> FaceParsing::ChannelMask(std::span<const float> logits, int32_t dim, int32_t channel) {
  CheckArguments(logits, dim, channel);
  // A dim of 0 or below takes the plain loop instead of the pool.
  if (dim <= 0) return ChannelMaskReference(logits, dim, channel);
  const int32_t channels[] = {channel};
  // The single mask is moved out of the one-element result.
  return std::move(ChannelMasks(logits, dim, channels).front());
}

std::vector<std::vector<float>> FaceParsing::ChannelMasks(std::span<const float> logits, int32_t dim,
                                                          std::span<const int32_t> channels) {
  // Every channel is checked before anything is allocated, so one bad channel throws before any
  // work starts.
  for (const int32_t channel : channels) CheckArguments(logits, dim, channel);
  if (dim <= 0) {
    std::vector<std::vector<float>> masks;
    for (const int32_t channel : channels) masks.push_back(ChannelMaskReference(logits, dim, channel));
    return masks;
  }
  const size_t pixels = static_cast<size_t>(dim) * static_cast<size_t>(dim);
  std::vector<std::vector<float>> masks(channels.size(), std::vector<float>(pixels));
  // Pixels are independent; rows run in parallel.
  Parallel::ForEachRow(0, dim, int64_t{dim} * kClasses * 8, [&](int32_t y) {
    // Row y covers pixels y*dim through y*dim + dim - 1, and each pixel's six logits start at i*6.
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(dim);
    for (size_t i = first; i < first + static_cast<size_t>(dim); ++i) {
      const PixelSoftmax p(&logits[i * kClasses]);
      // Each task writes only its own row's slots of every mask, so rows need no locking.
      for (size_t k = 0; k < channels.size(); ++k) masks[k][i] = p.Probability(channels[k]);
    }
  });
  return masks;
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
