#include "windows/FinishChain.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/pipeline/PlaneBounds.h"
#include "windows/D3DComputeBackend.h"
#include "windows/FusedComposite.h"
#include "windows/HostConversions.h"
#include "windows/shaders/FinLumaShader.h"
#include "windows/shaders/FinMaskWarpShader.h"
#include "windows/shaders/FinSmoothAddShader.h"
#include "windows/shaders/FinUnsharpShader.h"
#include "windows/shaders/FinValleyShader.h"
#include "windows/shaders/GaussianBlurShader.h"
#include "windows/shaders/GaussianBlurTileShader.h"

namespace Quorvel::Windows {

namespace Gpu = Platform::Gpu;
using Core::Imaging::PixelRect;
using Gpu::BufferAccess;

namespace {

// A finished level back to a byte; the passes leave whole numbers 0..255 (NaN would give 0).
uint8_t LevelByte(float v) {
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Records a dispatch of shader and a barrier on what it wrote.
template <class Shader>
void Pass(Gpu::ComputeContext& context, const Shader& shader, int64_t count, const Gpu::Buffer& written) {
  Shaders::Record(context, shader, count);
  context.Barrier(written);
}

// The recording of one call: the context, the kernels it uploaded, the sizes.
struct Recorder {
  Gpu::Device& device;
  std::deque<Gpu::Buffer>& kernels;  // a deque: references to earlier kernels stay valid
  Gpu::ComputeContext& context;
  int32_t w, h;

  const Gpu::Buffer& Kernel(double sigma) {
    kernels.push_back(Gpu::Buffer::FromFloats(device, BufferAccess::ReadOnly, FinishChain::Weights(sigma)));
    return kernels.back();
  }

  // The separable blur of src (channels interleaved) into dst through tmp, with a barrier after each pass.
  // With `out`, dst is written on that rectangle only (and tmp on the rows the second pass reads there); its
  // elements there are those of the whole blur.
  void Blur(const Gpu::Buffer& kernel, const Gpu::Buffer& src, const Gpu::Buffer& tmp, const Gpu::Buffer& dst,
            int32_t channels, const PixelRect* out = nullptr) {
    const auto r = static_cast<int32_t>((kernel.Length() - 1) / 2);
    if (!out) {
      Shaders::RecordBlurPass(context, kernel, src, tmp, w, h, channels, r, true);
      context.Barrier(tmp);
      Shaders::RecordBlurPass(context, kernel, tmp, dst, w, h, channels, r, false);
      context.Barrier(dst);
      return;
    }
    const PixelRect rows{out->x0, std::max(0, out->y0 - r), out->x1, std::min(h, out->y1 + r)};
    RectPass(kernel, src, tmp, channels, r, true, rows);
    context.Barrier(tmp);
    RectPass(kernel, tmp, dst, channels, r, false, *out);
    context.Barrier(dst);
  }

  void RectPass(const Gpu::Buffer& kernel, const Gpu::Buffer& src, const Gpu::Buffer& dst, int32_t channels,
                int32_t r, bool horizontal, PixelRect rect) {
    if (rect.Empty()) return;
    Shaders::RecordBlurRectPass(context, kernel, src, dst, w, h, channels, r, horizontal, rect);
  }
};

int32_t KernelRadius(double sigma) {
  return static_cast<int32_t>((FinishChain::Weights(sigma).size() - 1) / 2);
}

// The chain may be confined to where the warped mask is not 0 when nothing it computes can be infinite or
// not a number: there (0 * correction) * gain and k * 0 * (v - blur) are zeros, so the image stays as it
// is, and planes that are not recomputed keep finite values from earlier calls.
bool Confinable(const Core::Backends::DeageFinishParams& p, bool valley, bool unsharp) {
  for (const double v : {p.a, p.b, p.c, p.d, p.tx, p.ty, p.gain, p.lumaSigma, p.cap, p.darkFloor, p.range,
                         p.corrSigma, p.broadSigma, p.broadK, p.k, p.sharpSigma}) {
    if (!std::isfinite(v)) return false;
  }
  if (!std::isfinite(static_cast<float>(1.0 / p.range))) return false;
  for (const double v : {p.gain, p.cap, p.darkFloor, p.broadK, p.k}) {
    if (!std::isfinite(static_cast<float>(v))) return false;
  }
  constexpr int32_t kMax = Shaders::GaussianBlurTileShader::kMaxRadius;
  if (valley && (KernelRadius(p.lumaSigma) > kMax || (p.corrSigma > 0 && KernelRadius(p.corrSigma) > kMax) ||
                 (p.broadSigma > 0 && KernelRadius(p.broadSigma) > kMax))) {
    return false;
  }
  return !(unsharp && KernelRadius(p.sharpSigma) > kMax);
}

}  // namespace

FinishChain::FinScratch::FinScratch(Gpu::Device& device, int64_t pixels, int64_t values, int32_t dim)
    : img(device, BufferAccess::ReadWrite, values),
      mask(device, BufferAccess::ReadWrite, pixels),
      tmp3(device, BufferAccess::ReadWrite, values),
      blur(device, BufferAccess::ReadWrite, values),
      L(device, BufferAccess::ReadWrite, pixels),
      tmp(device, BufferAccess::ReadWrite, pixels),
      Lb(device, BufferAccess::ReadWrite, pixels),
      corr(device, BufferAccess::ReadWrite, pixels),
      corrS(device, BufferAccess::ReadWrite, pixels),
      corrB(device, BufferAccess::ReadWrite, pixels),
      canon(device, BufferAccess::ReadOnly, static_cast<int64_t>(dim) * dim) {
  ZeroPlanes();
}

void FinishChain::FinScratch::ZeroPlanes() {
  for (Gpu::Buffer* b : {&tmp3, &blur, &tmp, &Lb, &corr, &corrS, &corrB}) {
    const std::span<float> v = b->HostFloats();
    std::fill(v.begin(), v.end(), 0.0f);
  }
  finite = true;
}

std::vector<float> FinishChain::Weights(double sigma) {
  // 0 or NaN inside the exponential would make a kernel of NaN.
  if (!(sigma > 0)) return {1.0f};
  return D3DComputeBackend::Kernel(sigma);
}

std::vector<uint8_t> FinishChain::Run(const Core::Imaging::PixelArray& src, int32_t w, int32_t h,
                                      std::span<const float> canonMask, int32_t dim,
                                      const Core::Backends::DeageFinishParams& p) {
  const int64_t n = static_cast<int64_t>(w) * h;
  if (!src || static_cast<int64_t>(src->size()) != n * 3) throw Core::ArgumentError("src must be W*H*3");
  if (static_cast<int64_t>(canonMask.size()) != static_cast<int64_t>(dim) * dim) {
    throw Core::ArgumentError("canonMask must be dim\u00b2");
  }
  const bool valley = p.gain > 0;
  const bool unsharp = std::abs(p.k) > 1e-9;
  if (!valley && !unsharp) throw Core::ArgumentError("at least one finishing layer must be active");
  // Two negative sides give a positive product; nothing here may reach the shaders with one.
  if (w < 1 || h < 1 || dim < 1) {
    throw Core::ArgumentOutOfRangeError("W, H and dim must be at least 1, got " + std::to_string(w) + ", " +
                                        std::to_string(h) + " and " + std::to_string(dim));
  }
  if (n * 3 > Gpu::kMaxElements) throw Core::ArgumentOutOfRangeError("image too large for the GPU");

  const Key key{w, h, dim};
  FinScratch* s = cache_.Touch(key);
  if (!s) s = &cache_.Insert(key, FinScratch(device_, n, n * 3, dim));

  UploadBytes(s->img, *src);
  s->canon.Upload(canonMask);

  Shaders::FinMaskWarpShader warp{s->canon, s->mask, {}};
  warp.parameters.dim = dim;
  warp.parameters.W = w;
  warp.parameters.H = h;
  warp.parameters.a = static_cast<float>(p.a);
  warp.parameters.b = static_cast<float>(p.b);
  warp.parameters.c = static_cast<float>(p.c);
  warp.parameters.d = static_cast<float>(p.d);
  warp.parameters.tx = static_cast<float>(p.tx);
  warp.parameters.ty = static_cast<float>(p.ty);
  warp.parameters.n = static_cast<int32_t>(n);
  warp.parameters.window = Shaders::PixelWindow::Whole(w);

  // Confined: the mask is warped first and its extent read back; every later plane is then computed only
  // where a later pass reads it, and the image changes only where the mask is not 0.
  const bool confine = confine_ && Confinable(p, valley, unsharp);
  std::optional<PixelRect> face;
  if (confine) {
    if (!s->finite) s->ZeroPlanes();
    // Only pixels whose sample can read a canonical value that is not 0 are warped; the rest of the mask
    // plane is never read.
    const PixelRect reach = FusedComposite::ReachOf(canonMask, dim, w, h, p.a, p.b, p.c, p.d, p.tx, p.ty);
    if (reach.Empty()) return std::vector<uint8_t>(src->begin(), src->end());
    warp.parameters.window = Shaders::PixelWindow::Of(w, reach);
    warp.parameters.n = reach.Width() * reach.Height();
    {
      Gpu::ComputeContext context(device_);
      Shaders::Record(context, warp, warp.parameters.n);
      context.Submit();
    }
    face = Core::Pipeline::NonZeroBoundsWithin(s->mask.HostFloats(), w, h, reach);
    if (face->Empty()) return std::vector<uint8_t>(src->begin(), src->end());
  } else {
    // Planes of a chain with values that are not finite must not reach a later confined chain.
    s->finite = false;
  }

  // The kernels outlive the context: a failure while recording still submits and waits for what was
  // recorded (the context's destructor), and only then are the kernels released.
  std::deque<Gpu::Buffer> kernels;
  {
    Gpu::ComputeContext context(device_);
    Recorder rec{device_, kernels, context, w, h};
    if (!confine) Pass(context, warp, n, s->mask);

    // The per-pixel passes of a confined chain write only the window a later step reads; the others the
    // whole image.
    const auto window = [&](const std::optional<PixelRect>& rect, auto& parameters) -> int64_t {
      const PixelRect r = rect ? *rect : PixelRect::Frame(w, h);
      parameters.window = Shaders::PixelWindow::Of(w, r);
      parameters.n = r.Width() * r.Height();
      return parameters.n;
    };
    if (valley) {
      // The windows each plane is needed on: the correction where the broad blur reads it, the raw
      // correction where the soft blur reads it, the blurred luma and the valley there too, the luma
      // where that blur reads it.
      std::optional<PixelRect> corrWin, rawWin, lumaWin;
      if (face) {
        corrWin = p.broadSigma > 0 ? face->Grown(KernelRadius(p.broadSigma), w, h) : *face;
        rawWin = p.corrSigma > 0 ? corrWin->Grown(KernelRadius(p.corrSigma), w, h) : *corrWin;
        lumaWin = rawWin->Grown(KernelRadius(p.lumaSigma), w, h);
      }
      const Gpu::Buffer& lumaKernel = rec.Kernel(p.lumaSigma);
      Shaders::FinLumaShader luma{s->img, s->L, {}};
      Pass(context, luma, window(lumaWin, luma.parameters), s->L);
      rec.Blur(lumaKernel, s->L, s->tmp, s->Lb, 1, rawWin ? &*rawWin : nullptr);

      Shaders::FinValleyShader valleyPass{s->L, s->Lb, s->corr, {}};
      valleyPass.parameters.cap = static_cast<float>(p.cap);
      valleyPass.parameters.darkFloor = static_cast<float>(p.darkFloor);
      valleyPass.parameters.invRange = static_cast<float>(1.0 / p.range);
      Pass(context, valleyPass, window(rawWin, valleyPass.parameters), s->corr);

      const Gpu::Buffer* correction = &s->corr;
      if (p.corrSigma > 0) {
        rec.Blur(rec.Kernel(p.corrSigma), s->corr, s->tmp, s->corrS, 1, corrWin ? &*corrWin : nullptr);
        correction = &s->corrS;
      }
      int32_t useBroad = 0;
      if (p.broadSigma > 0) {
        rec.Blur(rec.Kernel(p.broadSigma), *correction, s->tmp, s->corrB, 1, face ? &*face : nullptr);
        useBroad = 1;
      }
      Shaders::FinSmoothAddShader add{s->img, s->mask, *correction, s->corrB, {}};
      add.parameters.gain = static_cast<float>(p.gain);
      add.parameters.broadK = static_cast<float>(p.broadK);
      add.parameters.useBroad = useBroad;
      // Where the mask is 0 the image keeps its levels: only the mask's rectangle is written.
      Pass(context, add, window(face, add.parameters), s->img);
    }

    if (unsharp) {
      rec.Blur(rec.Kernel(p.sharpSigma), s->img, s->tmp3, s->blur, 3, face ? &*face : nullptr);
      Shaders::FinUnsharpShader sharpen{s->img, s->blur, s->mask, {}};
      sharpen.parameters.k = static_cast<float>(p.k);
      Shaders::Record(context, sharpen, window(face, sharpen.parameters));
    }
    context.Submit();
  }

  const std::span<const float> levels = s->img.HostFloats();
  if (face) {
    // Outside the mask's rectangle the image holds the source bytes as they were uploaded.
    std::vector<uint8_t> out(src->begin(), src->end());
    const size_t row = static_cast<size_t>(w) * 3;
    for (int32_t y = face->y0; y < face->y1; ++y) {
      const size_t from = static_cast<size_t>(y) * row + static_cast<size_t>(face->x0) * 3;
      const size_t to = static_cast<size_t>(y) * row + static_cast<size_t>(face->x1) * 3;
      for (size_t i = from; i < to; ++i) out[i] = LevelByte(levels[i]);
    }
    return out;
  }
  std::vector<uint8_t> out(levels.size());
  for (size_t i = 0; i < levels.size(); ++i) out[i] = LevelByte(levels[i]);
  return out;
}

}  // namespace Quorvel::Windows
