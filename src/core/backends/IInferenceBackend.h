#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "core/backends/Tensor.h"

namespace Quorvel::Core::Backends {

// One model. Implementations raise their own failures; the core catches none of them.
class IInferenceBackend {
 public:
  virtual ~IInferenceBackend() = default;

  // Each requested output by name, with that output's own dimensions.
  virtual std::map<std::string, Tensor> RunRgbMulti(std::span<const uint8_t> rgb, int32_t w, int32_t h,
                                                    std::span<const std::string> outputNames) = 0;
  // The configured output, its element count already checked against the configured shape.
  virtual Tensor RunRgb(std::span<const uint8_t> rgb, int32_t w, int32_t h) = 0;
  // Releases the model session; the core never calls it.
  virtual void Dispose() = 0;
};

}  // namespace Quorvel::Core::Backends
