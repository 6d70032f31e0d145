#include "windows/D3DComputeBackend.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/parallel/WorkerPool.h"
#include "windows/HostConversions.h"
#include "windows/shaders/AffineWarpShader.h"
#include "windows/shaders/GaussianBlurShader.h"
#include "windows/shaders/MaskEmaShader.h"
#include "windows/shaders/MorphWarpShader.h"

namespace Quorvel::Windows {

namespace Gpu = Platform::Gpu;
using Core::ArgumentError;
using Core::Imaging::PixelArray;
using Core::Imaging::PixelRect;
using Gpu::BufferAccess;

namespace {

// Beyond this radius the kernel alone would not fit in a buffer; it also keeps ceil(3 sigma) inside int32.
constexpr double kMaxRadius = 1 << 24;

size_t Size(const PixelArray& pixels) {
  return pixels ? pixels->size() : 0;
}

}  // namespace

D3DComputeBackend::D3DComputeBackend()
    : device_(Gpu::Device::Default()), pool_(device_), fused_(device_), finish_(device_), relight_(device_) {}

D3DComputeBackend::~D3DComputeBackend() = default;

std::vector<float> D3DComputeBackend::Kernel(double sigma) {
  if (!(3 * sigma <= kMaxRadius)) {
    throw ArgumentError("sigma must be a finite value of at most " + std::to_string(kMaxRadius / 3) +
                        ", got " + std::to_string(sigma));
  }
  const auto r = static_cast<int32_t>(std::ceil(3 * sigma));
  if (r < 0) throw ArgumentError("sigma must not be negative, got " + std::to_string(sigma));
  std::vector<float> taps(static_cast<size_t>(2 * r + 1));
  double sum = 0;
  for (int32_t j = -r; j <= r; ++j) {
    const double w = std::exp(-static_cast<double>(j * static_cast<int64_t>(j)) / ((sigma + sigma) * sigma));
    taps[static_cast<size_t>(j + r)] = static_cast<float>(w);
    sum += w;
  }
  for (float& t : taps) t = static_cast<float>(static_cast<double>(t) / sum);
  return taps;
}

const Gpu::Buffer& D3DComputeBackend::GetFrameBuffer(const PixelArray& frame) {
  if (frame && frame == frameSource_ && frameBuffer_) return frameBuffer_;
  // Forget the old frame first: should the upload fail, the cache is empty rather than stale.
  frameSource_.reset();
  pool_.Give(std::move(frameBuffer_));
  frameBuffer_ = std::move(*pool_.Take(BufferAccess::ReadOnly, static_cast<int64_t>(Size(frame))));
  UploadBytes(frameBuffer_, *frame);
  frameSource_ = frame;
  ++frameUploads_;
  return frameBuffer_;
}

std::vector<float> D3DComputeBackend::MaskEma(std::span<const float> prev, std::span<const float> current,
                                              int32_t width, int32_t height, float factor, int32_t shiftX,
                                              int32_t shiftY) {
  const int64_t n = static_cast<int64_t>(width) * height;
  if (width < 0 || height < 0 || static_cast<int64_t>(prev.size()) != n ||
      static_cast<int64_t>(current.size()) != n) {
    throw ArgumentError("prev/current must be " + std::to_string(width) + "x" + std::to_string(height));
  }
  auto prevBuffer = pool_.Take(BufferAccess::ReadOnly, n);
  auto currentBuffer = pool_.Take(BufferAccess::ReadOnly, n);
  auto output = pool_.Take(BufferAccess::ReadWrite, n);
  prevBuffer->Upload(prev);
  currentBuffer->Upload(current);

  Shaders::MaskEmaShader shader{prevBuffer.Get(), currentBuffer.Get(), output.Get(), {}};
  shader.parameters.width = width;
  shader.parameters.height = height;
  shader.parameters.factor = factor;
  // A shift of a whole plane or more repeats the edge everywhere; limiting it keeps x - shiftX inside int32.
  shader.parameters.shiftX = std::clamp(shiftX, -width, width);
  shader.parameters.shiftY = std::clamp(shiftY, -height, height);
  Shaders::DispatchOnce(device_, shader, n);
  return ReadFloatsOf(output.Get());
}

std::vector<float> D3DComputeBackend::GaussianBlur(std::span<const float> src, int32_t width, int32_t height,
                                                   int32_t channels, double sigma) {
  if (sigma <= 0) return {src.begin(), src.end()};
  const std::vector<float> kernel = Kernel(sigma);
  const int64_t count = static_cast<int64_t>(width) * height * channels;
  if (width < 0 || height < 0 || channels < 0) {
    throw ArgumentError("width, height and channels must not be negative");
  }
  if (static_cast<int64_t>(src.size()) < count) {
    throw ArgumentError("src must hold width*height*channels = " + std::to_string(count) + " values, got " +
                        std::to_string(src.size()));
  }
  auto weights = pool_.Take(BufferAccess::ReadOnly, static_cast<int64_t>(kernel.size()));
  auto input = pool_.Take(BufferAccess::ReadWrite, count);
  auto tmp = pool_.Take(BufferAccess::ReadWrite, count);
  auto dst = pool_.Take(BufferAccess::ReadWrite, count);
  weights->Upload(kernel);
  UploadFloats(*input, src);

  RunBlur(weights.Get(), input.Get(), tmp.Get(), dst.Get(), width, height, channels,
          static_cast<int32_t>(kernel.size() / 2));
  return ReadFloatsOf(dst.Get());
}

void D3DComputeBackend::RunBlur(const Gpu::Buffer& weights, const Gpu::Buffer& input, const Gpu::Buffer& tmp,
                                const Gpu::Buffer& dst, int32_t width, int32_t height, int32_t channels,
                                int32_t r) {
  // Both passes in one submission, the second reading what the first wrote.
  Gpu::ComputeContext context(device_);
  Shaders::RecordBlurPass(context, weights, input, tmp, width, height, channels, r, true);
  context.Barrier(tmp);
  Shaders::RecordBlurPass(context, weights, tmp, dst, width, height, channels, r, false);
  context.Submit();
}

void D3DComputeBackend::GaussianBlurWindow(std::span<const double> in, std::span<double> out, int32_t width,
                                           int32_t height, int32_t channels, double sigma, PixelRect from,
                                           PixelRect to) {
  CheckBlurWindow(in.size(), out.size(), width, height, channels, from, to);
  if (!(sigma > 0)) {
    IComputeBackend::GaussianBlurWindow(in, out, width, height, channels, sigma, from, to);
    return;
  }
  const std::vector<float> kernel = Kernel(sigma);
  const auto ch = static_cast<size_t>(channels);
  const size_t fromRow = static_cast<size_t>(from.Width()) * ch;
  const auto count = static_cast<int64_t>(fromRow) * from.Height();
  auto weights = pool_.Take(BufferAccess::ReadOnly, static_cast<int64_t>(kernel.size()));
  auto input = pool_.Take(BufferAccess::ReadWrite, count);
  auto tmp = pool_.Take(BufferAccess::ReadWrite, count);
  auto dst = pool_.Take(BufferAccess::ReadWrite, count);
  weights->Upload(kernel);

  const auto at = [&](int32_t y, int32_t x) {
    return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * ch;
  };
  float* const up = input->HostFloats().data();
  Core::Parallel::ForEachRow(from.y0, from.y1, static_cast<int64_t>(fromRow), [&](int32_t y) {
    MapElements(in.data() + at(y, from.x0), up + static_cast<size_t>(y - from.y0) * fromRow, fromRow,
                [](double v) { return static_cast<float>(v); });
  });
  RunBlur(weights.Get(), input.Get(), tmp.Get(), dst.Get(), from.Width(), from.Height(), channels,
          static_cast<int32_t>(kernel.size() / 2));

  const float* const down = dst->HostFloats().data();
  const size_t toRow = static_cast<size_t>(to.Width()) * ch;
  const size_t skip = static_cast<size_t>(to.x0 - from.x0) * ch;
  Core::Parallel::ForEachRow(to.y0, to.y1, static_cast<int64_t>(toRow), [&](int32_t y) {
    MapElements(down + static_cast<size_t>(y - from.y0) * fromRow + skip, out.data() + at(y, to.x0), toRow,
                [](float v) { return static_cast<double>(v); });
  });
}

std::vector<uint8_t> D3DComputeBackend::AffineWarp(const PixelArray& src, int32_t srcW, int32_t srcH,
                                                   int32_t dstW, int32_t dstH, double a, double b, double c,
                                                   double d, double tx, double ty) {
  if (srcW < 0 || srcH < 0 || static_cast<int64_t>(Size(src)) != static_cast<int64_t>(srcW) * srcH * 3) {
    throw ArgumentError("src must be " + std::to_string(srcW) + "x" + std::to_string(srcH) + "x3");
  }
  if (dstW < 0 || dstH < 0) throw ArgumentError("dstW and dstH must not be negative");
  const int64_t pixels = static_cast<int64_t>(dstW) * dstH;
  const Gpu::Buffer& frame = GetFrameBuffer(src);
  auto output = pool_.Take(BufferAccess::ReadWrite, pixels * 3);

  Shaders::AffineWarpShader shader{frame, output.Get(), {}};
  shader.parameters.srcW = srcW;
  shader.parameters.srcH = srcH;
  shader.parameters.dstW = dstW;
  shader.parameters.dstH = dstH;
  shader.parameters.a = static_cast<float>(a);
  shader.parameters.b = static_cast<float>(b);
  shader.parameters.c = static_cast<float>(c);
  shader.parameters.d = static_cast<float>(d);
  shader.parameters.tx = static_cast<float>(tx);
  shader.parameters.ty = static_cast<float>(ty);
  Shaders::DispatchOnce(device_, shader, pixels);
  return ReadBytes(output.Get());
}

std::vector<uint8_t> D3DComputeBackend::MorphWarp(std::span<const float> field, int32_t mapW, int32_t mapH,
                                                  const PixelArray& src, int32_t w, int32_t h) {
  const int64_t n = static_cast<int64_t>(w) * h;
  if (w < 0 || h < 0 || static_cast<int64_t>(Size(src)) != 3 * n) {
    throw ArgumentError("src must be " + std::to_string(w) + "x" + std::to_string(h) + "x3");
  }
  if (mapW < 0 || mapH < 0 || static_cast<int64_t>(field.size()) != 2 * static_cast<int64_t>(mapW) * mapH) {
    throw ArgumentError("field must be " + std::to_string(mapW) + "x" + std::to_string(mapH) + "x2");
  }
  auto fieldBuffer = pool_.Take(BufferAccess::ReadOnly, static_cast<int64_t>(field.size()));
  auto srcBuffer = pool_.Take(BufferAccess::ReadOnly, 3 * n);
  auto output = pool_.Take(BufferAccess::ReadWrite, 3 * n);
  fieldBuffer->Upload(field);
  UploadBytes(*srcBuffer, *src);

  Shaders::MorphWarpShader shader{fieldBuffer.Get(), srcBuffer.Get(), output.Get(), {}};
  shader.parameters.mapW = mapW;
  shader.parameters.mapH = mapH;
  shader.parameters.W = w;
  shader.parameters.H = h;
  Shaders::DispatchOnce(device_, shader, n);
  return ReadBytes(output.Get());
}

std::vector<uint8_t> D3DComputeBackend::Relight(const PixelArray& src, int32_t w, int32_t h,
                                                std::optional<std::span<const float>> hair, int32_t hairDim,
                                                std::optional<std::span<const float>> skin, int32_t skinDim,
                                                std::span<const float> u) {
  return relight_.Run(src, w, h, hair, hairDim, skin, skinDim, u);
}

std::vector<uint8_t> D3DComputeBackend::DeageComposite(const PixelArray&, const PixelArray&,
                                                       const PixelArray&, std::span<const float>, int32_t,
                                                       int32_t, double, double, double, double) {
  throw Core::NotImplementedError("DeageComposite not yet ported to D3D");
}

std::vector<uint8_t> D3DComputeBackend::DeageFused(const PixelArray& frame, int32_t w, int32_t h,
                                                   std::span<const uint8_t> deaged,
                                                   std::span<const uint8_t> aligned, int32_t dim,
                                                   std::span<const float> mask, std::span<const double> bias,
                                                   double amount, double a, double b, double c, double d,
                                                   double tx, double ty) {
  return fused_.Run(frame, w, h, deaged, aligned, dim, mask, bias, amount, a, b, c, d, tx, ty,
                    [&]() -> const Gpu::Buffer& { return GetFrameBuffer(frame); });
}

std::vector<uint8_t> D3DComputeBackend::DeageFinish(const PixelArray& src, int32_t w, int32_t h,
                                                    std::span<const float> canonMask, int32_t dim,
                                                    const Core::Backends::DeageFinishParams& p) {
  return finish_.Run(src, w, h, canonMask, dim, p);
}

void D3DComputeBackend::Dispose() {
  frameSource_.reset();
  frameBuffer_.Release();
  pool_.Clear();
  finish_.Dispose();
  fused_.Dispose();
  relight_.Dispose();
}

}  // namespace Quorvel::Windows
