#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/backends/IComputeBackend.h"
#include "core/imaging/RgbImage.h"
#include "platform/gpu/ComputeRunner.h"
#include "windows/ScratchLru.h"

namespace Quorvel::Windows {

// The GPU finishing of the de-aged face (DeageFinish of the compute backend): the canonical mask warped
// into the image, then the wrinkle fill (luma valleys lifted under the mask) and the unsharp mask, all
// recorded into one compute context and submitted once. Buffers are kept per (W, H, dim) for the four
// most recently used sizes.
class FinishChain {
 public:
  using Key = std::array<int32_t, 3>;  // W, H, dim
  static constexpr size_t kCachedSizes = 4;

  explicit FinishChain(Platform::Gpu::Device& device) : device_(device), cache_(kCachedSizes) {}

  std::vector<uint8_t> Run(const Core::Imaging::PixelArray& src, int32_t w, int32_t h,
                           std::span<const float> canonMask, int32_t dim,
                           const Core::Backends::DeageFinishParams& p);

  // The normalised Gaussian kernel of sigma, 2 ceil(3 sigma) + 1 taps; a sigma that is not above 0 (NaN
  // included) is no blur, the single tap 1.
  static std::vector<float> Weights(double sigma);

  // The cached sizes, most recently used first.
  std::vector<Key> CachedKeys() const { return cache_.Keys(); }

  void Dispose() noexcept { cache_.Clear(); }

  // Whether chains whose values are all finite are confined to where the warped mask is not 0 (the default);
  // off, every pass covers the whole image (tests compare the two).
  void SetConfined(bool on) { confine_ = on; }

  // The scratch set of one size: pixels = W*H, values = W*H*3.
  struct FinScratch {
    FinScratch(Platform::Gpu::Device& device, int64_t pixels, int64_t values, int32_t dim);
    // Zeros the planes that a confined chain computes only in part.
    void ZeroPlanes();
    Platform::Gpu::Buffer img, mask, tmp3, blur, L, tmp, Lb, corr, corrS, corrB, canon;
    // Every value in those planes is finite.
    bool finite = false;
  };

 private:
  Platform::Gpu::Device& device_;
  ScratchLru<Key, FinScratch> cache_;
  bool confine_ = true;
};

}  // namespace Quorvel::Windows
