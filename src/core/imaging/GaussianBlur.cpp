#include "core/imaging/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/imaging/Twins.h"
#include "core/parallel/WorkerPool.h"

// The generic twin of the passes: vectors of 16 bytes, which every x86-64 and ARM64 processor has.
#define QUORVEL_VEC_BYTES 16
#include "core/imaging/BlurPasses.inl"

namespace Quorvel::Core::Imaging {

const BlurPasses& GenericBlurPasses() {
  static const BlurPasses passes{"generic", HorizontalPass, VerticalPass};
  return passes;
}

namespace {

// Beyond this radius the kernel alone would not fit in memory; it also keeps ceil(3 sigma) inside int32.
constexpr double kMaxRadius = 1 << 24;
// The vector passes spell out each row with its clamped edges; past this radius that copy would be larger
// than the work is worth, and the element-by-element passes below run instead.
constexpr int32_t kMaxPaddedRadius = 1 << 16;
// Element-taps below which a loop is not worth handing to other threads.
constexpr int64_t kMinParallelWork = 1 << 16;

std::vector<double> Kernel(double sigma, int32_t r) {
  const int32_t n = 2 * r + 1;
  std::vector<double> k(static_cast<size_t>(n));
  double sum = 0;
  for (int32_t i = -r; i <= r; ++i) {
    k[static_cast<size_t>(i + r)] =
        std::exp(-static_cast<double>(i * static_cast<int64_t>(i)) / ((sigma + sigma) * sigma));
  }
  for (double v : k) sum += v;
  for (double& v : k) v /= sum;
  return k;
}

void CheckSigma(double sigma) {
  if (!(3 * sigma <= kMaxRadius)) {
    throw ArgumentError("sigma must be a finite value of at most " + std::to_string(kMaxRadius / 3) +
                        ", got " + std::to_string(sigma));
  }
}

int64_t CheckPlane(size_t size, int32_t width, int32_t height, int32_t channels, const char* what) {
  if (width < 0 || height < 0 || channels < 0) {
    throw ArgumentError("width, height and channels must not be negative");
  }
  const int64_t needed = static_cast<int64_t>(width) * channels * height;
  if (static_cast<int64_t>(size) < needed) {
    throw ArgumentError(std::string(what) + " must have at least width*height*channels = " +
                        std::to_string(needed) + " elements, got " + std::to_string(size));
  }
  return needed;
}

// Rows per chunk so that one chunk holds enough work to be worth a hand-off.
int64_t Grain(int64_t elementsPerRow, int32_t taps) {
  const int64_t perRow = std::max<int64_t>(1, elementsPerRow * taps);
  return std::max<int64_t>(1, kMinParallelWork / perRow);
}

// Element-by-element passes for radii too wide to spell out rows; same order of taps.
void PlainHorizontal(const double* in, double* out, int32_t width, int32_t ch, const double* k, int32_t r,
                     int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  const int64_t rowLen = static_cast<int64_t>(width) * ch;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      for (int32_t c = 0; c < ch; ++c) {
        double acc = 0.0;
        for (int32_t j = 0; j <= 2 * r; ++j) {
          const int64_t xx = std::clamp<int64_t>(static_cast<int64_t>(x) + j - r, 0, width - 1);
          acc = k[j] * in[y * rowLen + xx * ch + c] + acc;
        }
        out[y * rowLen + static_cast<int64_t>(x) * ch + c] = acc;
      }
    }
  }
}

void PlainVertical(const double* in, double* out, int32_t width, int32_t height, int32_t ch, const double* k,
                   int32_t r, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  const int64_t rowLen = static_cast<int64_t>(width) * ch;
  for (int32_t y = y0; y < y1; ++y) {
    for (int64_t i = static_cast<int64_t>(x0) * ch; i < static_cast<int64_t>(x1) * ch; ++i) {
      double acc = 0.0;
      for (int32_t j = 0; j <= 2 * r; ++j) {
        const int64_t yy = std::clamp<int64_t>(static_cast<int64_t>(y) + j - r, 0, height - 1);
        acc = k[j] * in[yy * rowLen + i] + acc;
      }
      out[y * rowLen + i] = acc;
    }
  }
}

// The two passes over rect, rows spread over the worker pool. Rows of one pass are independent, and every
// element's taps are summed in order by one thread, so the split changes no value.
void RunPasses(const BlurPasses& passes, const double* in, double* out, double* scratch, int32_t width,
               int32_t height, int32_t ch, double sigma, PixelRect rect) {
  const int32_t r = GaussianBlur::Radius(sigma);
  const std::vector<double> k = Kernel(sigma, r);
  const int32_t n = 2 * r + 1;
  const int32_t hy0 = static_cast<int32_t>(std::max<int64_t>(0, static_cast<int64_t>(rect.y0) - r));
  const int32_t hy1 = static_cast<int32_t>(std::min<int64_t>(height, static_cast<int64_t>(rect.y1) + r));
  const int64_t span = static_cast<int64_t>(rect.Width()) * ch;
  const bool padded = r <= kMaxPaddedRadius;

  Parallel::ParallelFor(hy1 - hy0, Grain(span, n), [&](int64_t b, int64_t e) {
    const auto y0 = static_cast<int32_t>(hy0 + b), y1 = static_cast<int32_t>(hy0 + e);
    if (!padded) return PlainHorizontal(in, scratch, width, ch, k.data(), r, y0, y1, rect.x0, rect.x1);
    std::vector<double> row(static_cast<size_t>((static_cast<int64_t>(rect.Width()) + 2 * r) * ch));
    passes.horizontal(in, scratch, width, ch, k.data(), r, y0, y1, rect.x0, rect.x1, row.data());
  });
  Parallel::ParallelFor(rect.Height(), Grain(span, n), [&](int64_t b, int64_t e) {
    const auto y0 = static_cast<int32_t>(rect.y0 + b), y1 = static_cast<int32_t>(rect.y0 + e);
    if (!padded) return PlainVertical(scratch, out, width, height, ch, k.data(), r, y0, y1, rect.x0, rect.x1);
    passes.vertical(scratch, out, width, height, ch, k.data(), r, y0, y1, rect.x0, rect.x1);
  });
}

// The values of from converted to the element type of to, in fixed blocks that the compiler turns into
// vector code.
template <class From, class To>
void Convert(const From* __restrict from, To* __restrict to, size_t count) {
  constexpr size_t kBlock = 16;
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    for (size_t j = 0; j < kBlock; ++j) to[i + j] = static_cast<To>(from[i + j]);
  }
  for (; i < count; ++i) to[i] = static_cast<To>(from[i]);
}

// The same over a whole plane, in chunks on the worker pool.
template <class From, class To>
void ConvertInChunks(const From* from, To* to, size_t count) {
  constexpr int64_t kGrain = int64_t{1} << 15;
  if (static_cast<int64_t>(count) <= kGrain) return Convert(from, to, count);
  Parallel::ParallelFor(static_cast<int64_t>(count), kGrain,
                        [&](int64_t b, int64_t e) { Convert(from + b, to + b, static_cast<size_t>(e - b)); });
}

std::vector<double> BlurWhole(const BlurPasses& passes, std::span<const double> data, int32_t width,
                              int32_t height, int32_t channels, double sigma) {
  if (sigma <= 0) return {data.begin(), data.end()};
  CheckSigma(sigma);
  const int64_t needed = CheckPlane(data.size(), width, height, channels, "data");
  std::vector<double> out(data.size(), 0.0);
  if (needed == 0) return out;
  // Every element of the intermediate that the second pass reads is written by the first.
  const std::unique_ptr<double[]> scratch(new double[static_cast<size_t>(needed)]);
  RunPasses(passes, data.data(), out.data(), scratch.get(), width, height, channels, sigma,
            PixelRect::Frame(width, height));
  return out;
}

}  // namespace

int32_t GaussianBlur::Radius(double sigma) {
  if (sigma <= 0) return 0;
  CheckSigma(sigma);
  return static_cast<int32_t>(std::ceil(3 * sigma));
}

std::vector<double> GaussianBlur::Weights(double sigma) {
  return Kernel(sigma, Radius(sigma));
}

namespace {

const TwinChoice<BlurPasses>& Twins() {
  // Never destroyed: a de-ageing worker left running may still call in while the process exits.
  static const auto* twins =
      new TwinChoice<BlurPasses>(Avx512BlurPasses(), Avx2BlurPasses(), GenericBlurPasses());
  return *twins;
}

}  // namespace

const std::vector<const BlurPasses*>& GaussianBlur::AvailablePasses() {
  return Twins().Runnable();
}

const BlurPasses& GaussianBlur::ChosenPasses() {
  return Twins().Chosen();
}

std::vector<double> GaussianBlur::Blur(std::span<const double> data, int32_t width, int32_t height,
                                       int32_t channels, double sigma, Backends::IComputeBackend* compute) {
  if (sigma <= 0) return {data.begin(), data.end()};

  if (compute) {
    std::vector<float> floats(data.size());
    ConvertInChunks(data.data(), floats.data(), data.size());
    const std::vector<float> blurred = compute->GaussianBlur(floats, width, height, channels, sigma);
    std::vector<double> out(blurred.size());
    ConvertInChunks(blurred.data(), out.data(), blurred.size());
    return out;
  }
  return BlurWhole(ChosenPasses(), data, width, height, channels, sigma);
}

std::vector<double> GaussianBlur::BlurWith(const BlurPasses& passes, std::span<const double> data,
                                           int32_t width, int32_t height, int32_t channels, double sigma) {
  return BlurWhole(passes, data, width, height, channels, sigma);
}

namespace {

// The checks every rectangle blur starts with; true when nothing is left to blur (an empty rectangle, or a
// sigma of 0 or below, whose rectangle is then copied through).
bool RectNeedsNoBlur(std::span<const double> in, std::span<double> out, int32_t width, int32_t height,
                     int32_t channels, double sigma, PixelRect rect) {
  CheckPlane(in.size(), width, height, channels, "in");
  CheckPlane(out.size(), width, height, channels, "out");
  if (rect.Empty()) return true;
  if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 > width || rect.y1 > height) {
    throw ArgumentError("rectangle must lie inside the " + std::to_string(width) + "x" +
                        std::to_string(height) + " frame");
  }
  if (sigma <= 0) {
    const auto ch = static_cast<size_t>(channels);
    for (int32_t y = rect.y0; y < rect.y1; ++y) {
      const size_t at =
          (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(rect.x0)) * ch;
      std::copy_n(in.begin() + static_cast<ptrdiff_t>(at), static_cast<size_t>(rect.Width()) * ch,
                  out.begin() + static_cast<ptrdiff_t>(at));
    }
    return true;
  }
  CheckSigma(sigma);
  return false;
}

}  // namespace

void GaussianBlur::BlurRect(std::span<const double> in, std::span<double> out, std::span<double> scratch,
                            int32_t width, int32_t height, int32_t channels, double sigma, PixelRect rect) {
  BlurRectWith(ChosenPasses(), in, out, scratch, width, height, channels, sigma, rect);
}

void GaussianBlur::BlurRectWith(const BlurPasses& passes, std::span<const double> in, std::span<double> out,
                                std::span<double> scratch, int32_t width, int32_t height, int32_t channels,
                                double sigma, PixelRect rect) {
  if (RectNeedsNoBlur(in, out, width, height, channels, sigma, rect)) return;
  CheckPlane(scratch.size(), width, height, channels, "scratch");
  RunPasses(passes, in.data(), out.data(), scratch.data(), width, height, channels, sigma, rect);
}

void GaussianBlur::BlurRectOn(Backends::IComputeBackend& compute, std::span<const double> in,
                              std::span<double> out, int32_t width, int32_t height, int32_t channels,
                              double sigma, PixelRect rect) {
  if (RectNeedsNoBlur(in, out, width, height, channels, sigma, rect)) return;
  compute.GaussianBlurWindow(in, out, width, height, channels, sigma,
                             rect.Grown(Radius(sigma), width, height), rect);
}

std::vector<double> GaussianBlur::BlurReference(std::span<const double> data, int32_t width, int32_t height,
                                                int32_t channels, double sigma) {
  if (sigma <= 0) return {data.begin(), data.end()};
  CheckSigma(sigma);
  CheckPlane(data.size(), width, height, channels, "data");
  const auto r = static_cast<int32_t>(std::ceil(3 * sigma));
  const std::vector<double> k = Kernel(sigma, r);
  const int32_t n = 2 * r + 1;
  const auto at = [&](int64_t x, int64_t y, int64_t c) {
    return static_cast<size_t>((y * width + x) * channels + c);
  };
  std::vector<double> horizontal(data.size(), 0.0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t c = 0; c < channels; ++c) {
        double acc = 0;
        for (int32_t j = 0; j < n; ++j) {
          const int64_t xx = std::clamp<int64_t>(static_cast<int64_t>(x) + j - r, 0, width - 1);
          acc = k[static_cast<size_t>(j)] * data[at(xx, y, c)] + acc;
        }
        horizontal[at(x, y, c)] = acc;
      }
    }
  }
  std::vector<double> out(data.size(), 0.0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t c = 0; c < channels; ++c) {
        double acc = 0;
        for (int32_t j = 0; j < n; ++j) {
          const int64_t yy = std::clamp<int64_t>(static_cast<int64_t>(y) + j - r, 0, height - 1);
          acc = k[static_cast<size_t>(j)] * horizontal[at(x, yy, c)] + acc;
        }
        out[at(x, y, c)] = acc;
      }
    }
  }
  return out;
}

}  // namespace Quorvel::Core::Imaging
