#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace Quorvel::Core::Detect {

// The face-parsing model's output: dim*dim pixels of six class logits each (channel-last), covering the
// whole frame squeezed to a square.
class FaceParsing {
 public:
  static constexpr int32_t kClasses = 6;

  // Softmax probability of one class at every pixel (single precision), dim*dim values.
  // Rows in parallel on the worker pool.
  static std::vector<float> ChannelMask(std::span<const float> logits, int32_t dim, int32_t channel);
  // ChannelMask of each of the given classes, in that order, from one pass over the logits: a pixel's
  // maximum, exponentials and sum serve every class.
  static std::vector<std::vector<float>> ChannelMasks(std::span<const float> logits, int32_t dim,
                                                      std::span<const int32_t> channels);
  // The same, one pixel after another on the calling thread.
  static std::vector<float> ChannelMaskReference(std::span<const float> logits, int32_t dim, int32_t channel);
};

}  // namespace Quorvel::Core::Detect
