#pragma once
// The backend's host-side conversions, straight through a buffer's own memory. Each element depends on its
// own input only, so the frame-sized ones run in chunks on the library's worker pool.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/parallel/WorkerPool.h"
#include "platform/gpu/ComputeRunner.h"

namespace Quorvel::Windows {

// Elements per chunk: below this a hand-off to a worker costs more than the copy it saves.
inline constexpr int64_t kConversionGrain = int64_t{1} << 16;

// Calls body(begin, end) over [0, count) in chunks, on the worker pool when count is large enough.
template <class Body>
void ForConversionChunks(size_t count, Body&& body) {
  const auto n = static_cast<int64_t>(count);
  if (n <= kConversionGrain) {
    if (n > 0) body(size_t{0}, count);
    return;
  }
  Core::Parallel::ParallelFor(n, kConversionGrain, [&](int64_t b, int64_t e) {
    body(static_cast<size_t>(b), static_cast<size_t>(e));
  });
}

// to[i] = op(from[i]) for i in [0, count), in fixed blocks that the compiler turns into vector code.
template <class From, class To, class Op>
void MapElements(const From* __restrict from, To* __restrict to, size_t count, Op op) {
  constexpr size_t kBlock = 16;
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    for (size_t j = 0; j < kBlock; ++j) to[i + j] = op(from[i + j]);
  }
  for (; i < count; ++i) to[i] = op(from[i]);
}

// bytes 0..255 widened to floats: dst[i] = bytes[i] for every i of dst (bytes holds at least that many).
inline void WidenBytes(std::span<const uint8_t> bytes, std::span<float> dst) {
  ForConversionChunks(dst.size(), [from = bytes.data(), to = dst.data()](size_t b, size_t e) {
    MapElements(from + b, to + b, e - b, [](uint8_t v) { return static_cast<float>(v); });
  });
}

// The first Length() bytes, 0..255, widened to floats into the buffer (bytes holds at least that many).
inline void UploadBytes(Platform::Gpu::Buffer& buffer, std::span<const uint8_t> bytes) {
  const std::span<float> dst = buffer.HostFloats();
  if (bytes.size() < dst.size()) {
    throw Core::ArgumentError("GPU upload needs at least " + std::to_string(dst.size()) + " bytes, got " +
                              std::to_string(bytes.size()));
  }
  WidenBytes(bytes, dst);
}

// RGB pixels as the shaders' packed words, R | G << 8 | B << 16: to[p] from bytes 3p .. 3p + 2 of `from`, for
// p in [0, n).
inline void PackPixelRun(const uint8_t* __restrict from, uint32_t* __restrict to, size_t n) {
  for (size_t p = 0; p < n; ++p) {
    const uint8_t* rgb = from + 3 * p;
    to[p] = uint32_t{rgb[0]} | (uint32_t{rgb[1]} << 8) | (uint32_t{rgb[2]} << 16);
  }
}

// The packed words' bytes: to[3p + c] = byte c of from[p], for p in [0, n).
inline void UnpackPixelRun(const uint32_t* __restrict from, uint8_t* __restrict to, size_t n) {
  for (size_t p = 0; p < n; ++p) {
    const uint32_t w = from[p];
    to[3 * p] = static_cast<uint8_t>(w);
    to[3 * p + 1] = static_cast<uint8_t>(w >> 8);
    to[3 * p + 2] = static_cast<uint8_t>(w >> 16);
  }
}

// An RGB image's Length() pixels packed into the buffer (bytes holds at least three bytes per element).
inline void UploadPixels(Platform::Gpu::Buffer& buffer, std::span<const uint8_t> bytes) {
  const std::span<uint32_t> words = buffer.HostWords();
  if (bytes.size() / 3 < words.size()) {
    throw Core::ArgumentError("GPU upload needs at least " + std::to_string(words.size() * 3) +
                              " bytes, got " + std::to_string(bytes.size()));
  }
  ForConversionChunks(words.size(), [from = bytes.data(), to = words.data()](size_t b, size_t e) {
    PackPixelRun(from + 3 * b, to + b, e - b);
  });
}

// The buffer's packed pixels as RGB bytes.
inline std::vector<uint8_t> ReadPixels(const Platform::Gpu::Buffer& buffer) {
  const std::span<const uint32_t> words = buffer.HostWords();
  std::vector<uint8_t> out(words.size() * 3);
  ForConversionChunks(words.size(), [from = words.data(), to = out.data()](size_t b, size_t e) {
    UnpackPixelRun(from + b, to + 3 * b, e - b);
  });
  return out;
}

// The whole buffer as floats, copied in chunks.
inline std::vector<float> ReadFloatsOf(const Platform::Gpu::Buffer& buffer) {
  const std::span<const int32_t> src = buffer.HostInts();
  std::vector<float> out(src.size());
  ForConversionChunks(src.size(), [&](size_t b, size_t e) {
    std::memcpy(out.data() + b, src.data() + b, (e - b) * sizeof(float));
  });
  return out;
}

// values copied into the whole buffer (values holds at least Length() of them), in chunks.
inline void UploadFloats(Platform::Gpu::Buffer& buffer, std::span<const float> values) {
  const std::span<float> dst = buffer.HostFloats();
  if (values.size() < dst.size()) {
    buffer.Upload(values);  // reports the short array
    return;
  }
  ForConversionChunks(dst.size(), [&](size_t b, size_t e) {
    std::memcpy(dst.data() + b, values.data() + b, (e - b) * sizeof(float));
  });
}

}  // namespace Quorvel::Windows
