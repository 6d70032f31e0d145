#include "windows/FusedComposite.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/errors/Exceptions.h"
#include "core/imaging/Warp.h"
#include "core/maths/Affine2D.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/PlaneBounds.h"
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

bool FiniteAsFloat(double v) {
  return std::isfinite(static_cast<float>(v));
}

}  // namespace

Core::Imaging::PixelRect FusedComposite::ReachOf(std::span<const float> levels, int32_t dim, int32_t w,
                                                 int32_t h, double a, double b, double c, double d, double tx,
                                                 double ty) {
  const Core::Imaging::PixelRect whole = Core::Imaging::PixelRect::Frame(w, h);
  const Core::Imaging::PixelRect cells = Core::Pipeline::NonZeroBounds(levels, dim, dim);
  if (cells.Empty()) return {};
  // The shader maps in single precision; its error in canonical pixels stays below this bound (a generous
  // multiple of the rounding of two products and two sums at these magnitudes). Beyond half a pixel the
  // rectangle is not trusted.
  const double err = (std::abs(a) * w + std::abs(b) * h + std::abs(tx) + std::abs(c) * w + std::abs(d) * h +
                      std::abs(ty) + 1) *
                     std::ldexp(1.0, -20);
  if (!(err <= 0.5)) return whole;
  // A sample reads a non-zero level only when its point lies within a texel of one.
  const Core::Maths::Affine2D A{a, c, b, d, tx, ty};
  return Core::Imaging::Warp::FrameBoundsOf(A, cells.x0 - 1.5, cells.y0 - 1.5, (cells.x1 - 1) + 1.5,
                                            (cells.y1 - 1) + 1.5, w, h);
}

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
    scratch_.emplace(device_, n, canonPixels, dim);
    key_ = key;
  }

  const std::span<float> levels = scratch_->maskB.HostFloats();
  for (size_t i = 0; i < levels.size(); ++i) levels[i] = MaskLevel(mask[i]);
  // Where the mask reads 0 the residual is added at strength 0 and each pixel keeps its frame value, as
  // long as the strength and the bias are finite numbers; only the rest of the frame is dispatched.
  Core::Imaging::PixelRect rect = Core::Imaging::PixelRect::Frame(w, h);
  if (confine_ && FiniteAsFloat(amount) && FiniteAsFloat(bias[0]) && FiniteAsFloat(bias[1]) &&
      FiniteAsFloat(bias[2])) {
    rect = ReachOf(levels, dim, w, h, a, b, c, d, tx, ty);
    if (rect.Empty()) return std::vector<uint8_t>(frame->begin(), frame->begin() + n * 3);
  }
  UploadPixels(scratch_->deaged, deaged);
  UploadPixels(scratch_->aligned, aligned);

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
  p.x0 = rect.x0;
  p.y0 = rect.y0;
  p.rw = rect.Width();
  Shaders::DispatchOnce(device_, shader, static_cast<int64_t>(rect.Width()) * rect.Height());

  if (rect == Core::Imaging::PixelRect::Frame(w, h)) return ReadPixels(scratch_->output);
  std::vector<uint8_t> out(frame->begin(), frame->begin() + n * 3);
  const uint32_t* const words = std::as_const(scratch_->output).HostWords().data();
  for (int32_t y = rect.y0; y < rect.y1; ++y) {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(rect.x0);
    UnpackPixelRun(words + at, out.data() + at * 3, static_cast<size_t>(rect.Width()));
  }
  return out;
}

}  // namespace Quorvel::Windows
