#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/imaging/PixelRect.h"
#include "core/imaging/RgbImage.h"
#include "platform/gpu/ComputeRunner.h"

namespace Quorvel::Windows {

// The fused de-age composite of the compute backend: for every frame pixel, the de-aged and aligned
// canonical images and the 8-bit canonical mask sampled through the frame-to-canonical transform, and the
// masked residual added at strength amount, in one dispatch. Its GPU buffers stay between calls while the
// frame and canonical sizes do not change.
class FusedComposite {
 public:
  explicit FusedComposite(Platform::Gpu::Device& device) : device_(device) {}

  // Every length is checked before anything reaches the GPU; frameBuffer (the frame's uploaded buffer)
  // is asked for only after the checks. Transform: canonical x = a x + b y + tx, y = c x + d y + ty.
  std::vector<uint8_t> Run(const Core::Imaging::PixelArray& frame, int32_t w, int32_t h,
                           std::span<const uint8_t> deaged, std::span<const uint8_t> aligned, int32_t dim,
                           std::span<const float> mask, std::span<const double> bias, double amount, double a,
                           double b, double c, double d, double tx, double ty,
                           const std::function<const Platform::Gpu::Buffer&()>& frameBuffer);

  // Whether only the frame rectangle that the mask can reach is dispatched (the default); off, every pixel
  // is (tests compare the two).
  void SetConfined(bool on) { confine_ = on; }

  // The frame pixels whose sample of the 8-bit mask levels (dim x dim) can be non-zero under the transform,
  // with a margin for the shader's rounding; the whole frame when the transform is too large to bound.
  static Core::Imaging::PixelRect ReachOf(std::span<const float> levels, int32_t dim, int32_t w, int32_t h,
                                          double a, double b, double c, double d, double tx, double ty);

  // Releases the buffers.
  void Dispose() noexcept { scratch_.reset(); }

  // The scratch set: buffers of one (W, H, dim).
  struct DfScratch {
    DfScratch(Platform::Gpu::Device& device, int64_t outLen, int64_t canonLen, int32_t dim);
    Platform::Gpu::Buffer deaged, aligned, maskB, output;
  };

 private:
  Platform::Gpu::Device& device_;
  std::optional<DfScratch> scratch_;
  std::array<int32_t, 3> key_{};
  bool confine_ = true;
};

}  // namespace Quorvel::Windows
