#pragma once
// The GPU implementation of the core's compute operations, on our Vulkan compute-shader runner. Every
// operation is synchronous: it returns after the GPU has finished and the result has been read back.
#include "core/backends/IComputeBackend.h"
#include "core/imaging/PixelRect.h"
#include "platform/gpu/ComputeRunner.h"
#include "windows/DeviceBufferPool.h"
#include "windows/FinishChain.h"
#include "windows/FusedComposite.h"
#include "windows/RelightPass.h"

namespace Quorvel::Windows {

class D3DComputeBackend final : public Core::Backends::IComputeBackend {
 public:
  // Takes the process-wide device; fails with SystemError when there is no Vulkan device at all.
  D3DComputeBackend();
  ~D3DComputeBackend() override;
  D3DComputeBackend(const D3DComputeBackend&) = delete;
  D3DComputeBackend& operator=(const D3DComputeBackend&) = delete;

  std::vector<float> MaskEma(std::span<const float> prev, std::span<const float> current, int32_t width,
                             int32_t height, float factor, int32_t shiftX, int32_t shiftY) override;
  std::vector<float> GaussianBlur(std::span<const float> src, int32_t width, int32_t height, int32_t channels,
                                  double sigma) override;
  // Reads the result straight out of its buffer into dst.
  void GaussianBlurInto(std::span<const float> src, std::span<float> dst, int32_t width, int32_t height,
                        int32_t channels, double sigma) override;
  // Converts the window's rows straight into the input buffer and the written rows straight out of the
  // result buffer, with no host arrays between.
  void GaussianBlurWindow(std::span<const double> in, std::span<double> out, int32_t width, int32_t height,
                          int32_t channels, double sigma, Core::Imaging::PixelRect from,
                          Core::Imaging::PixelRect to) override;
  std::vector<uint8_t> AffineWarp(const Core::Imaging::PixelArray& src, int32_t srcW, int32_t srcH,
                                  int32_t dstW, int32_t dstH, double a, double b, double c, double d,
                                  double tx, double ty) override;
  std::vector<uint8_t> MorphWarp(std::span<const float> field, int32_t mapW, int32_t mapH,
                                 const Core::Imaging::PixelArray& src, int32_t w, int32_t h) override;
  std::vector<uint8_t> Relight(const Core::Imaging::PixelArray& src, int32_t w, int32_t h,
                               std::optional<std::span<const float>> hair, int32_t hairDim,
                               std::optional<std::span<const float>> skin, int32_t skinDim,
                               std::span<const float> u) override;
  std::vector<uint8_t> DeageComposite(const Core::Imaging::PixelArray& frame,
                                      const Core::Imaging::PixelArray& deaged,
                                      const Core::Imaging::PixelArray& aligned, std::span<const float> mask,
                                      int32_t w, int32_t h, double biasR, double biasG, double biasB,
                                      double amount) override;
  std::vector<uint8_t> DeageFused(const Core::Imaging::PixelArray& frame, int32_t w, int32_t h,
                                  std::span<const uint8_t> deaged, std::span<const uint8_t> aligned,
                                  int32_t dim, std::span<const float> mask, std::span<const double> bias,
                                  double amount, double a, double b, double c, double d, double tx,
                                  double ty) override;
  std::vector<uint8_t> DeageFinish(const Core::Imaging::PixelArray& src, int32_t w, int32_t h,
                                   std::span<const float> canonMask, int32_t dim,
                                   const Core::Backends::DeageFinishParams& p) override;
  void Dispose() override;

  // The normalised single-precision Gaussian kernel of sigma: 2 ceil(3 sigma) + 1 taps.
  static std::vector<float> Kernel(double sigma);

  // How many times a frame was uploaded (a cache miss); for the tests of the frame upload cache.
  int64_t FrameUploads() const { return frameUploads_; }
  // The sizes whose finishing buffers are kept, most recently used first; for the tests of that cache.
  std::vector<FinishChain::Key> FinishCacheKeys() const { return finish_.CachedKeys(); }

 private:
  // The blur of only the values that are not 0 and the kernel's reach around them, the rest +0; none when
  // that reach is the whole frame.
  std::optional<std::vector<float>> BlurConfined(std::span<const float> src, int32_t width, int32_t height,
                                                 int32_t channels, double sigma, int32_t r);
  // The part of a w x h frame that the morph warp's samples of the window's pixels can read; `values` holds
  // every value of the field (mapW pairs a row) that is not 0.
  static Core::Imaging::PixelRect SourceReach(std::span<const float> field, int32_t mapW,
                                              Core::Imaging::PixelRect values,
                                              Core::Imaging::PixelRect window, int32_t w, int32_t h);
  // The read-only buffer of the frame's pixels, one packed word each, uploaded unless frame is the array
  // uploaded last.
  const Platform::Gpu::Buffer& GetFrameBuffer(const Core::Imaging::PixelArray& frame);
  // Both passes of the blur of the whole of src (width x height x channels values) with the kernel; the
  // lease holds the result.
  DeviceBufferPool::Lease BlurWhole(std::span<const float> src, int32_t width, int32_t height,
                                    int32_t channels, std::span<const float> kernel);
  // Blurs input (width x height x channels) into dst through tmp with the 2r + 1 weights, both passes in
  // one submission, and waits.
  void RunBlur(const Platform::Gpu::Buffer& weights, const Platform::Gpu::Buffer& input,
               const Platform::Gpu::Buffer& tmp, const Platform::Gpu::Buffer& dst, int32_t width,
               int32_t height, int32_t channels, int32_t r);

  Platform::Gpu::Device& device_;
  DeviceBufferPool pool_;
  // The frame upload cache. Holding the array keeps it alive, so a freed array's storage can never be taken
  // for the cached frame; a new array with equal contents is a new frame.
  Core::Imaging::PixelArray frameSource_;
  Platform::Gpu::Buffer frameBuffer_;
  int64_t frameUploads_ = 0;
  // The per-frame operations with the GPU buffers they keep between calls.
  FusedComposite fused_;
  FinishChain finish_;
  RelightPass relight_;
};

}  // namespace Quorvel::Windows
