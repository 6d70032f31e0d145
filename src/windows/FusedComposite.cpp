#include "windows/FusedComposite.h"

#include <string>

#include "core/errors/Exceptions.h"
#include "core/pipeline/CompositeMath.h"
#include "windows/HostConversions.h"
#include "windows/shaders/DeageFusedShader.h"

namespace Quorvel::Windows {

namespace Gpu = Platform::Gpu;
using Gpu::BufferAccess;

namespace {

using Core::Pipeline::CompositeMath::Require;

// A mask value as an 8-bit level: m * 255 in double, rounded half to even, clamped; NaN gives 0.
float MaskLevel(float m) {
  return Core::Pipeline::CompositeMath::ToByte(static_cast<double>(m) * 255.0);
}

}  // namespace

FusedComposite::DfScratch::DfScratch(Gpu::Device& device, int64_t outLen, int64_t canonLen, int32_t dim)
    : deaged(device, BufferAccess::ReadOnly, canonLen),
      aligned(device, BufferAccess::ReadOnly, canonLen),
      maskB(device, BufferAccess::ReadOnly, static_cast<int64_t>(dim) * dim),
      output(device, BufferAccess::ReadWrite, outLen) {}

std::vector<uint8_t> FusedComposite::Run(const Core::Imaging::PixelArray& frame, int32_t w, int32_t h,
                                         std::span<const uint8_t> deaged, std::span<const uint8_t> aligned,
                                         int32_t dim, std::span<const float> mask,
                                         std::span<const double> bias, double amount, double a, double b,
                                         double c, double d, double tx, double ty,
                                         const std::function<const Gpu::Buffer&()>& frameBuffer) {
  if (w < 1 || h < 1 || dim < 1) {
    throw Core::ArgumentOutOfRangeError("W, H and dim must be at least 1, got " + std::to_string(w) + ", " +
                                        std::to_string(h) + " and " + std::to_string(dim));
  }
  const int64_t n = static_cast<int64_t>(w) * h;
  const int64_t canonPixels = static_cast<int64_t>(dim) * dim;
  if (n * 3 > Gpu::kMaxElements || canonPixels * 3 > Gpu::kMaxElements) {
    throw Core::ArgumentOutOfRangeError("frame or canonical square too large for the GPU");
  }
  Require(frame ? frame->size() : 0, static_cast<size_t>(n * 3), "frame");
  Require(deaged.size(), static_cast<size_t>(canonPixels * 3), "deaged");
  Require(aligned.size(), static_cast<size_t>(canonPixels * 3), "aligned");
  Require(mask.size(), static_cast<size_t>(canonPixels), "mask");
  Require(bias.size(), 3, "bias");

  const std::array<int32_t, 3> key{w, h, dim};
  if (!scratch_ || key_ != key) {
    scratch_.reset();
    scratch_.emplace(device_, n * 3, canonPixels * 3, dim);
    key_ = key;
  }

  UploadBytes(scratch_->deaged, deaged);
  UploadBytes(scratch_->aligned, aligned);
  {
    const std::span<float> levels = scratch_->maskB.HostFloats();
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = MaskLevel(mask[i]);
  }

  Shaders::DeageFusedShader shader{frameBuffer(),   scratch_->deaged, scratch_->aligned,
                                   scratch_->maskB, scratch_->output, {}};
  auto& p = shader.parameters;
  p.W = w;
  p.H = h;
  p.dim = dim;
  p.a = static_cast<float>(a);
  p.b = static_cast<float>(b);
  p.c = static_cast<float>(c);
  p.d = static_cast<float>(d);
  p.tx = static_cast<float>(tx);
  p.ty = static_cast<float>(ty);
  p.biasR = static_cast<float>(bias[0]);
  p.biasG = static_cast<float>(bias[1]);
  p.biasB = static_cast<float>(bias[2]);
  p.amount = static_cast<float>(amount);
  Shaders::DispatchOnce(device_, shader, n);

  return ReadBytes(scratch_->output);
}

}  // namespace Quorvel::Windows
