/*
 * Runs image operations on one GPU device: a Gaussian blur (whole plane, in place, or over a
 * window), a mask average, an affine warp, a morph warp and the relight and de-age passes. Each
 * operation checks its sizes, leases device buffers from pool_, uploads its inputs, dispatches a
 * shader and reads the result back into host memory. The last source frame stays uploaded in
 * frameBuffer_ while the same PixelArray is passed again, and AffineWarp and DeageFused share it
 * through GetFrameBuffer. The blur and the morph warp send only the part of the input that can
 * change the result, and that part is whole when every other value is 0. The relight and de-age
 * passes go to runners built on the same device, and Dispose releases the cached frame, the pool
 * and those runners.
 */
#include "windows/D3DComputeBackend.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/parallel/WorkerPool.h"
#include "core/pipeline/PlaneBounds.h"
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

// A null array counts as 0 bytes, so the size checks compare it with 0 rather than dereferencing
// it.
size_t Size(const PixelArray& pixels) {
  return pixels ? pixels->size() : 0;
}

}  // namespace

// The pool and the three runners are all built on device_, so every buffer and dispatch goes to
// that one device.
D3DComputeBackend::D3DComputeBackend()
    : device_(Gpu::Device::Default()), pool_(device_), fused_(device_), finish_(device_), relight_(device_) {
  // A processor device runs its work on the cores the library's pool would otherwise poll on.
  if (device_.IsCpu()) Gpu::SetWaitHook([] { Core::Parallel::WorkerPool::Shared()->Rest(); });
}

D3DComputeBackend::~D3DComputeBackend() = default;

// Builds normalised Gaussian taps over the radius r = ceil(3 sigma). For sigma = 1, r = 3 gives
// seven taps exp(-j*j/2) for j = -3..3, each divided by their sum.
std::vector<float> D3DComputeBackend::Kernel(double sigma) {
  // Written as a negated <= so that a NaN sigma fails the test and is refused, along with
  // infinities and values above kMaxRadius / 3.
  if (!(3 * sigma <= kMaxRadius)) {
    throw ArgumentError("sigma must be a finite value of at most " + std::to_string(kMaxRadius / 3) +
                        ", got " + std::to_string(sigma));
  }
  const auto r = static_cast<int32_t>(std::ceil(3 * sigma));
  // Only a sigma of -1/3 or below makes ceil(3 sigma) negative, and such a sigma is refused here.
  if (r < 0) throw ArgumentError("sigma must not be negative, got " + std::to_string(sigma));
  // The 2r + 1 taps are stored with the centre tap at index r.
  std::vector<float> taps(static_cast<size_t>(2 * r + 1));
  double sum = 0;
  for (int32_t j = -r; j <= r; ++j) {
    // j is widened to 64 bits before squaring because it can reach 2^24, where j*j would overflow
    // int32.
    const double w = std::exp(-static_cast<double>(j * static_cast<int64_t>(j)) / ((sigma + sigma) * sigma));
    taps[static_cast<size_t>(j + r)] = static_cast<float>(w);
    sum += w;
  }
  // The sum adds the unrounded double weights, and dividing each stored float tap by it makes the
  // taps add to 1 up to float rounding.
  for (float& t : taps) t = static_cast<float>(static_cast<double>(t) / sum);
  return taps;
}

// Reuses the cached buffer when frame equals the last uploaded PixelArray and the buffer is still
// held. Otherwise the old buffer goes back to the pool and a new one of Size(frame) / 3 elements,
// one for each three-byte pixel, is taken and filled.
const Gpu::Buffer& D3DComputeBackend::GetFrameBuffer(const PixelArray& frame) {
  if (frame && frame == frameSource_ && frameBuffer_) return frameBuffer_;
  // Forget the old frame first: should the upload fail, the cache is empty rather than stale.
  frameSource_.reset();
  pool_.Give(std::move(frameBuffer_));
  // The buffer is moved out of its lease into frameBuffer_, which keeps it across calls until
  // another frame replaces it or Dispose runs.
  frameBuffer_ = std::move(*pool_.Take(BufferAccess::ReadOnly, static_cast<int64_t>(Size(frame) / 3)));
  UploadPixels(frameBuffer_, *frame);
  // Set only after the upload succeeds, so an upload that throws leaves frameSource_ empty and the
  // next call uploads again.
  frameSource_ = frame;
  // Counts real uploads only, since a cache hit returns before reaching this line.
  ++frameUploads_;
  return frameBuffer_;
}

// Uploads both planes, runs the mask EMA shader with factor and the limited shifts, and reads the
// output plane of n floats back.
std::vector<float> D3DComputeBackend::MaskEma(std::span<const float> prev, std::span<const float> current,
                                              int32_t width, int32_t height, float factor, int32_t shiftX,
                                              int32_t shiftY) {
  // n is computed in 64 bits so that width * height cannot overflow before it is compared with the
  // span sizes. The sign checks are needed because two negative sides would give a positive n.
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

// A sigma of 0 or below returns src unchanged, while a NaN sigma passes this test and is refused
// by Kernel. A valid blur first tries BlurConfined and blurs the whole plane on the device only
// when the padded non-zero region covers the frame.
std::vector<float> D3DComputeBackend::GaussianBlur(std::span<const float> src, int32_t width, int32_t height,
                                                   int32_t channels, double sigma) {
  if (sigma <= 0) return {src.begin(), src.end()};
  const std::vector<float> kernel = Kernel(sigma);
  const int64_t count = static_cast<int64_t>(width) * height * channels;
  if (width < 0 || height < 0 || channels < 0) {
    throw ArgumentError("width, height and channels must not be negative");
  }
  // src may hold more than count values, and only a shorter src is refused.
  if (static_cast<int64_t>(src.size()) < count) {
    throw ArgumentError("src must hold width*height*channels = " + std::to_string(count) + " values, got " +
                        std::to_string(src.size()));
  }
  // kernel.size() / 2 recovers r from the 2r + 1 taps.
  if (auto confined =
          BlurConfined(src, width, height, channels, sigma, static_cast<int32_t>(kernel.size() / 2))) {
    return std::move(*confined);
  }
  const DeviceBufferPool::Lease dst = BlurWhole(src, width, height, channels, kernel);
  return ReadFloatsOf(dst.Get());
}

void D3DComputeBackend::GaussianBlurInto(std::span<const float> src, std::span<float> dst, int32_t width,
                                         int32_t height, int32_t channels, double sigma) {
  const int64_t count = static_cast<int64_t>(width) * height * channels;
  // A blur worth a backend's work on the whole plane reads its result straight into dst; any other goes the
  // usual way.
  if (!(sigma > 0) || width < 1 || height < 1 || channels < 1 || static_cast<int64_t>(src.size()) != count ||
      dst.size() != src.size()) {
    IComputeBackend::GaussianBlurInto(src, dst, width, height, channels, sigma);
    return;
  }
  const std::vector<float> kernel = Kernel(sigma);
  if (auto confined =
          BlurConfined(src, width, height, channels, sigma, static_cast<int32_t>(kernel.size() / 2))) {
    std::copy(confined->begin(), confined->end(), dst.begin());
    return;
  }
  // result is held until the copy ends because values views that buffer's memory. Copying in
  // chunks straight into dst avoids the extra vector that ReadFloatsOf builds.
  DeviceBufferPool::Lease result = BlurWhole(src, width, height, channels, kernel);
  const std::span<const float> values = result->HostFloats();
  ForConversionChunks(dst.size(), [&](size_t b, size_t e) {
    std::memcpy(dst.data() + b, values.data() + b, (e - b) * sizeof(float));
  });
}

// Leases the kernel, the source, an intermediate plane and the destination, then runs both passes.
// Only the destination lease is returned, for the caller to read.
DeviceBufferPool::Lease D3DComputeBackend::BlurWhole(std::span<const float> src, int32_t width,
                                                     int32_t height, int32_t channels,
                                                     std::span<const float> kernel) {
  const int64_t count = static_cast<int64_t>(width) * height * channels;
  auto weights = pool_.Take(BufferAccess::ReadOnly, static_cast<int64_t>(kernel.size()));
  auto input = pool_.Take(BufferAccess::ReadWrite, count);
  auto tmp = pool_.Take(BufferAccess::ReadWrite, count);
  auto dst = pool_.Take(BufferAccess::ReadWrite, count);
  weights->Upload(kernel);
  UploadFloats(*input, src);
  RunBlur(weights.Get(), input.Get(), tmp.Get(), dst.Get(), width, height, channels,
          static_cast<int32_t>(kernel.size() / 2));
  return dst;
}

void D3DComputeBackend::RunBlur(const Gpu::Buffer& weights, const Gpu::Buffer& input, const Gpu::Buffer& tmp,
                                const Gpu::Buffer& dst, int32_t width, int32_t height, int32_t channels,
                                int32_t r) {
  // Both passes in one submission, the second reading what the first wrote.
  Gpu::ComputeContext context(device_);
  Shaders::RecordBlurPass(context, weights, input, tmp, width, height, channels, r, true);
  // Without this barrier the second pass could read tmp before the first pass's writes have
  // landed.
  context.Barrier(tmp);
  Shaders::RecordBlurPass(context, weights, tmp, dst, width, height, channels, r, false);
  context.Submit();
}

// Blurs the from rectangle as a plane of its own, so no value outside from is read, then writes
// the to rectangle of the result into out at its frame positions. Rows are read back at y -
// from.y0 and columns at to.x0 - from.x0, so to is taken as lying inside from.
void D3DComputeBackend::GaussianBlurWindow(std::span<const double> in, std::span<double> out, int32_t width,
                                           int32_t height, int32_t channels, double sigma, PixelRect from,
                                           PixelRect to) {
  CheckBlurWindow(in.size(), out.size(), width, height, channels, from, to);
  if (!(sigma > 0)) {
    IComputeBackend::GaussianBlurWindow(in, out, width, height, channels, sigma, from, to);
    return;
  }
  // Values cross to the device as float and come back widened to double, so the result carries
  // float precision.
  const std::vector<float> kernel = Kernel(sigma);
  const auto ch = static_cast<size_t>(channels);
  const size_t fromRow = static_cast<size_t>(from.Width()) * ch;
  const auto count = static_cast<int64_t>(fromRow) * from.Height();
  auto weights = pool_.Take(BufferAccess::ReadOnly, static_cast<int64_t>(kernel.size()));
  auto input = pool_.Take(BufferAccess::ReadWrite, count);
  auto tmp = pool_.Take(BufferAccess::ReadWrite, count);
  auto dst = pool_.Take(BufferAccess::ReadWrite, count);
  weights->Upload(kernel);

  // Gives the offset of pixel (x, y)'s first channel in the full plane, width pixels wide, which
  // is the layout of both in and out.
  const auto at = [&](int32_t y, int32_t x) {
    return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * ch;
  };
  float* const up = input->HostFloats().data();
  // Each row of from is narrowed into the upload buffer at fromRow values per row; a from 10
  // pixels wide with 3 channels packs 30 values per row.
  Core::Parallel::ForEachRow(from.y0, from.y1, static_cast<int64_t>(fromRow), [&](int32_t y) {
    MapElements(in.data() + at(y, from.x0), up + static_cast<size_t>(y - from.y0) * fromRow, fromRow,
                [](double v) { return static_cast<float>(v); });
  });
  RunBlur(weights.Get(), input.Get(), tmp.Get(), dst.Get(), from.Width(), from.Height(), channels,
          static_cast<int32_t>(kernel.size() / 2));

  // An empty written part may name any rows: none of them is visited.
  if (to.Empty()) return;
  const float* const down = dst->HostFloats().data();
  const size_t toRow = static_cast<size_t>(to.Width()) * ch;
  // With from.x0 = 4, to.x0 = 6 and 3 channels, each copied row starts 6 values into its row of
  // dst.
  const size_t skip = static_cast<size_t>(to.x0 - from.x0) * ch;
  Core::Parallel::ForEachRow(to.y0, to.y1, static_cast<int64_t>(toRow), [&](int32_t y) {
    MapElements(down + static_cast<size_t>(y - from.y0) * fromRow + skip, out.data() + at(y, to.x0), toRow,
                [](float v) { return static_cast<double>(v); });
  });
}

// Builds a dstW x dstH output from the cached frame buffer, passing the six coefficients to the
// shader as floats, and reads the output back as bytes.
std::vector<uint8_t> D3DComputeBackend::AffineWarp(const PixelArray& src, int32_t srcW, int32_t srcH,
                                                   int32_t dstW, int32_t dstH, double a, double b, double c,
                                                   double d, double tx, double ty) {
  if (srcW < 0 || srcH < 0 || static_cast<int64_t>(Size(src)) != static_cast<int64_t>(srcW) * srcH * 3) {
    throw ArgumentError("src must be " + std::to_string(srcW) + "x" + std::to_string(srcH) + "x3");
  }
  if (dstW < 0 || dstH < 0) throw ArgumentError("dstW and dstH must not be negative");
  const int64_t pixels = static_cast<int64_t>(dstW) * dstH;
  // Going through the frame cache means that warping the same PixelArray again, or passing it to
  // DeageFused, skips the upload.
  const Gpu::Buffer& frame = GetFrameBuffer(src);
  auto output = pool_.Take(BufferAccess::ReadWrite, pixels);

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
  return ReadPixels(output.Get());
}

// Returns nothing when a dimension is below 1 or when the padded region is the whole frame. An
// all-zero plane returns zeros without any device work.
std::optional<std::vector<float>> D3DComputeBackend::BlurConfined(std::span<const float> src, int32_t width,
                                                                  int32_t height, int32_t channels,
                                                                  double sigma, int32_t r) {
  if (width < 1 || height < 1 || channels < 1) return std::nullopt;
  const auto ch = static_cast<size_t>(channels);
  const auto W = static_cast<size_t>(width);
  const size_t count = W * static_cast<size_t>(height) * ch;
  // A blur of zeros is +0: only the values that are not 0 and the kernel's reach around them are blurred,
  // as a plane of their own. Where that plane stops short of the frame's edge, the taps it clamps read
  // zeros just as the whole frame's would, so every value comes out as from the whole frame.
  const PixelRect values = Core::Pipeline::NonZeroBounds(src.first(count), width * channels, height);
  if (values.Empty()) return std::vector<float>(count, 0.0f);
  // Value columns become pixel columns, with x0 rounded down and x1 rounded up. With 3 channels,
  // values 7 to 10 (x0 = 7, x1 = 11) give x0 = 7/3 = 2 and x1 = 11/3 + 1 = 4, that is pixels 2 and
  // 3, which are then grown by r.
  const PixelRect rect = PixelRect{values.x0 / channels, values.y0,
                                   values.x1 / channels + (values.x1 % channels != 0 ? 1 : 0), values.y1}
                             .Grown(r, width, height);
  if (rect == PixelRect::Frame(width, height)) return std::nullopt;
  const size_t rectRow = static_cast<size_t>(rect.Width()) * ch;
  std::vector<float> part(rectRow * static_cast<size_t>(rect.Height()));
  for (int32_t y = rect.y0; y < rect.y1; ++y) {
    const float* from = src.data() + (static_cast<size_t>(y) * W + static_cast<size_t>(rect.x0)) * ch;
    std::copy(from, from + rectRow,
              part.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y - rect.y0) * rectRow));
  }
  // The part's non-zero values, grown by r, fill the whole part, so this nested call blurs it
  // whole instead of confining it again.
  const std::vector<float> blurred = GaussianBlur(part, rect.Width(), rect.Height(), channels, sigma);
  // Everything outside rect stays 0, which is what blurring the zeros there would give.
  std::vector<float> out(count, 0.0f);
  for (int32_t y = rect.y0; y < rect.y1; ++y) {
    const float* from = blurred.data() + static_cast<size_t>(y - rect.y0) * rectRow;
    std::copy(from, from + rectRow,
              out.begin() + static_cast<std::ptrdiff_t>(
                                (static_cast<size_t>(y) * W + static_cast<size_t>(rect.x0)) * ch));
  }
  return out;
}

// Warps an RGB frame by a mapW x mapH field of displacement pairs. Only the window of pixels that
// can change goes to the device, along with the source area their samples can reach, and the
// window is then pasted back into a copy of src.
std::vector<uint8_t> D3DComputeBackend::MorphWarp(std::span<const float> field, int32_t mapW, int32_t mapH,
                                                  const PixelArray& src, int32_t w, int32_t h) {
  const int64_t n = static_cast<int64_t>(w) * h;
  if (w < 0 || h < 0 || static_cast<int64_t>(Size(src)) != 3 * n) {
    throw ArgumentError("src must be " + std::to_string(w) + "x" + std::to_string(h) + "x3");
  }
  if (mapW < 0 || mapH < 0 || static_cast<int64_t>(field.size()) != 2 * static_cast<int64_t>(mapW) * mapH) {
    throw ArgumentError("field must be " + std::to_string(mapW) + "x" + std::to_string(mapH) + "x2");
  }
  // Pixels whose field taps are all 0 sample their own centre and keep their bytes: only the pixels that
  // can read a cell that is not 0 are warped (two pixels of slack for single precision's taps), and only
  // the part of the frame their samples can reach is uploaded.
  std::vector<uint8_t> out(src->begin(), src->end());
  // Empty planes go to the runner whole, which refuses them.
  PixelRect window = PixelRect::Frame(w, h), source = window;
  if (n > 0 && !field.empty()) {
    const PixelRect cellValues = Core::Pipeline::NonZeroBounds(field, 2 * mapW, mapH);
    if (cellValues.Empty()) return out;
    // Float columns become cell columns: float i belongs to cell i/2, and x1 rounds up. Floats 3
    // to 6 (x1 = 7) become cells 1 to 3 (x0 = 1, x1 = 4).
    const PixelRect cells{cellValues.x0 / 2, cellValues.y0, (cellValues.x1 + 1) / 2, cellValues.y1};
    window = Core::Pipeline::SampledReach(cells, mapW, mapH, w, h).Grown(2, w, h);
    // An empty window means no pixel samples a cell that is not 0, so src comes back unchanged.
    if (window.Empty()) return out;
    source = SourceReach(field, mapW, cellValues, window, w, h);
  }

  auto fieldBuffer = pool_.Take(BufferAccess::ReadOnly, static_cast<int64_t>(field.size()));
  // One word per pixel of the source rectangle, filled below by PackPixelRun.
  auto srcBuffer = pool_.Take(BufferAccess::ReadOnly, static_cast<int64_t>(source.Width()) * source.Height());
  const int64_t pixels = static_cast<int64_t>(window.Width()) * window.Height();
  auto output = pool_.Take(BufferAccess::ReadWrite, pixels);
  fieldBuffer->Upload(field);
  {
    const std::span<uint32_t> to = srcBuffer->HostWords();
    const auto row = static_cast<size_t>(source.Width());
    Core::Parallel::ForEachRow(source.y0, source.y1, static_cast<int64_t>(row), [&](int32_t y) {
      const uint8_t* from =
          src->data() +
          (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(source.x0)) * 3;
      PackPixelRun(from, to.data() + static_cast<size_t>(y - source.y0) * row, row);
    });
  }

  // The shader gets the full frame size together with the window and source rectangles, because
  // its output and source buffers cover only those rectangles.
  Shaders::MorphWarpShader shader{fieldBuffer.Get(), srcBuffer.Get(), output.Get(), {}};
  shader.parameters.mapW = mapW;
  shader.parameters.mapH = mapH;
  shader.parameters.W = w;
  shader.parameters.H = h;
  shader.parameters.winX0 = window.x0;
  shader.parameters.winY0 = window.y0;
  shader.parameters.winW = window.Width();
  shader.parameters.winH = window.Height();
  shader.parameters.srcX0 = source.x0;
  shader.parameters.srcY0 = source.y0;
  shader.parameters.srcW = source.Width();
  shader.parameters.srcH = source.Height();
  Shaders::DispatchOnce(device_, shader, pixels);

  const uint32_t* const words = output.Get().HostWords().data();
  const auto row = static_cast<size_t>(window.Width());
  // Each window row is unpacked into out at its frame position; pixels outside the window keep the
  // bytes copied from src.
  Core::Parallel::ForEachRow(window.y0, window.y1, static_cast<int64_t>(row), [&](int32_t y) {
    UnpackPixelRun(
        words + static_cast<size_t>(y - window.y0) * row,
        out.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(window.x0)) * 3,
        row);
  });
  return out;
}

// Bounds the source pixels that the window's samples can read, from the range of the field values
// that are not 0.
PixelRect D3DComputeBackend::SourceReach(std::span<const float> field, int32_t mapW, PixelRect values,
                                         PixelRect window, int32_t w, int32_t h) {
  const PixelRect frame = PixelRect::Frame(w, h);
  // Each displacement is a blend of field values with weights in [0, 1], so it lies within their range
  // (up to rounding) and that of the zeros; a value that is not finite can send a sample anywhere. Only the
  // values' rectangle needs reading: every other value is 0. The pairs are read whole, in either order.
  float lo[2] = {0.0f, 0.0f}, hi[2] = {0.0f, 0.0f};
  bool finite = true;
  const auto row = static_cast<size_t>(mapW) * 2;
  for (int32_t y = values.y0; y < values.y1; ++y) {
    const float* pairs = field.data() + static_cast<size_t>(y) * row;
    // The pairs the rectangle touches; a row holds whole pairs.
    const size_t first = static_cast<size_t>(values.x0) / 2 * 2;
    // Float columns 3 to 6 (x1 = 7) round out to floats 2 to 7, which are the pairs of cells 1 to
    // 3.
    const size_t end = (static_cast<size_t>(values.x1) + 1) / 2 * 2;
    for (size_t i = first; i < end; i += 2) {
      const float du = pairs[i], dv = pairs[i + 1];
      finite = finite && std::isfinite(du) && std::isfinite(dv);
      lo[0] = std::min(lo[0], du);
      hi[0] = std::max(hi[0], du);
      lo[1] = std::min(lo[1], dv);
      hi[1] = std::max(hi[1], dv);
    }
  }
  // A value that is not finite can send a sample anywhere, so the whole frame is uploaded.
  if (!finite) return frame;
  // Sample columns (u - du)*W - 0.5 for the window's u, and its taps one further; a few pixels of slack
  // cover single precision.
  const auto axis = [](int32_t a0, int32_t a1, int32_t size, float dLo, float dHi, int32_t& r0, int32_t& r1) {
    // The first sample takes the largest displacement and the last sample the smallest. With a0 =
    // 10, size 100 and dHi = 0.05, first = 10.5 - 5 - 0.5 = 5.
    const double first = (a0 + 0.5) - static_cast<double>(dHi) * size - 0.5;
    const double last = (a1 - 0.5) - static_cast<double>(dLo) * size - 0.5;
    // Four pixels plus 1e-5 of the displacements' size in pixels cover float rounding in the
    // shader.
    const double slack =
        4 + 1e-5 * (std::abs(static_cast<double>(dHi)) + std::abs(static_cast<double>(dLo))) * size;
    // Taps beyond the frame clamp onto its edge, which then stays in.
    r0 = static_cast<int32_t>(std::clamp(std::floor(first - slack), 0.0, size - 1.0));
    // The + 2 takes in the tap after the last sample and makes r1 exclusive. The clamps keep r0
    // and r1 within the frame.
    r1 = static_cast<int32_t>(std::clamp(std::ceil(last + slack) + 2, 1.0, static_cast<double>(size)));
  };
  PixelRect r;
  axis(window.x0, window.x1, w, lo[0], hi[0], r.x0, r.x1);
  axis(window.y0, window.y1, h, lo[1], hi[1], r.y0, r.y1);
  // The whole frame is the fallback should the bounds come out empty.
  return r.Empty() ? frame : r;
}

// Handed to the relight runner built on the same device.
std::vector<uint8_t> D3DComputeBackend::Relight(const PixelArray& src, int32_t w, int32_t h,
                                                std::optional<std::span<const float>> hair, int32_t hairDim,
                                                std::optional<std::span<const float>> skin, int32_t skinDim,
                                                std::span<const float> u) {
  return relight_.Run(src, w, h, hair, hairDim, skin, skinDim, u);
}

// This backend has no device path for this pass: every call throws NotImplementedError.
std::vector<uint8_t> D3DComputeBackend::DeageComposite(const PixelArray&, const PixelArray&,
                                                       const PixelArray&, std::span<const float>, int32_t,
                                                       int32_t, double, double, double, double) {
  throw Core::NotImplementedError("DeageComposite not yet ported to D3D");
}

// The callback lets the fused runner fetch the frame through this backend's cache, so the upload
// is shared with AffineWarp on the same PixelArray.
std::vector<uint8_t> D3DComputeBackend::DeageFused(const PixelArray& frame, int32_t w, int32_t h,
                                                   std::span<const uint8_t> deaged,
                                                   std::span<const uint8_t> aligned, int32_t dim,
                                                   std::span<const float> mask, std::span<const double> bias,
                                                   double amount, double a, double b, double c, double d,
                                                   double tx, double ty) {
  return fused_.Run(frame, w, h, deaged, aligned, dim, mask, bias, amount, a, b, c, d, tx, ty,
                    [&]() -> const Gpu::Buffer& { return GetFrameBuffer(frame); });
}

// Handed to the finish runner built on the same device.
std::vector<uint8_t> D3DComputeBackend::DeageFinish(const PixelArray& src, int32_t w, int32_t h,
                                                    std::span<const float> canonMask, int32_t dim,
                                                    const Core::Backends::DeageFinishParams& p) {
  return finish_.Run(src, w, h, canonMask, dim, p);
}

// Clears frameSource_ first, so the next GetFrameBuffer uploads again rather than returning the
// released buffer. It then empties the pool and disposes each runner.
void D3DComputeBackend::Dispose() {
  frameSource_.reset();
  frameBuffer_.Release();
  pool_.Clear();
  finish_.Dispose();
  fused_.Dispose();
  relight_.Dispose();
}

}  // namespace Quorvel::Windows
