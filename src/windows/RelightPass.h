#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/imaging/PixelRect.h"
#include "core/imaging/RgbImage.h"
#include "platform/gpu/ComputeRunner.h"

namespace Quorvel::Windows {

// The GPU relight of the compute backend: one dispatch of the relight shader with the hair and skin masks
// and the parameter array that the core's relight stage prepared. An absent mask is a single 0 of side 1.
// The shader runs over the window where a pixel may take more than the grade, and over the 256 grey levels,
// whose results grade every pixel outside the window channel by channel. The buffers stay between calls
// while the four lengths do not change.
class RelightPass {
 public:
  static constexpr size_t kParameterCount = 78;
  static constexpr int64_t kLevels = 256;

  explicit RelightPass(Platform::Gpu::Device& device) : device_(device) {}

  // Every length is checked before anything reaches the GPU: src at least W*H*3 bytes (more are ignored),
  // a mask at least side*side values with a side of at least 1, u at least 78 values.
  std::vector<uint8_t> Run(const Core::Imaging::PixelArray& src, int32_t w, int32_t h,
                           std::optional<std::span<const float>> hair, int32_t hairDim,
                           std::optional<std::span<const float>> skin, int32_t skinDim,
                           std::span<const float> u);
  // Run with the whole frame as the window: the plain form that Run must equal byte for byte.
  std::vector<uint8_t> RunWholeFrame(const Core::Imaging::PixelArray& src, int32_t w, int32_t h,
                                     std::optional<std::span<const float>> hair, int32_t hairDim,
                                     std::optional<std::span<const float>> skin, int32_t skinDim,
                                     std::span<const float> u);

  // The pixels of a w x h frame that may take more than the grade under the parameters u (78 values) and
  // the hair mask of side hairDim (the one-value 0 mask when absent): the face regions' reach when the face
  // flag is on, the hair mask's reach above a little below the tone's lower edge when the hair tone acts;
  // the whole frame when a value that these depend on is not finite or out of order.
  static Core::Imaging::PixelRect Window(std::span<const float> u, std::span<const float> hair,
                                         int32_t hairDim, int32_t w, int32_t h);

  void Dispose() noexcept { scratch_.reset(); }

  // outLen = W*H + kLevels packed pixels, and the lengths of the two masks and of u, as given.
  struct RlScratch {
    RlScratch(Platform::Gpu::Device& device, int64_t outLen, int64_t hairLen, int64_t skinLen, int64_t uLen);
    Platform::Gpu::Buffer src, hair, skin, u, output;
  };

 private:
  std::vector<uint8_t> RunOver(const Core::Imaging::PixelArray& src, int32_t w, int32_t h,
                               std::optional<std::span<const float>> hair, int32_t hairDim,
                               std::optional<std::span<const float>> skin, int32_t skinDim,
                               std::span<const float> u, bool wholeFrame);

  Platform::Gpu::Device& device_;
  std::optional<RlScratch> scratch_;
  std::array<int64_t, 4> key_{};
};

}  // namespace Quorvel::Windows
