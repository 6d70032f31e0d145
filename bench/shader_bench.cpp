// The compute shaders alone on the device, with their buffers resident: one separable blur pass, read as
// storage buffers and (where the program has that form) as texel buffers; and the fixed cost of one small
// submission, which on a processor device is mostly the hand-offs between threads.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/gpu/ComputeRunner.h"
#include "windows/shaders/GaussianBlurShader.h"

namespace Gpu = Quorvel::Platform::Gpu;
namespace Shaders = Quorvel::Windows::Shaders;

namespace {

// Equal weights of radius r, a plane of n values and one to write.
struct BlurBuffers {
  BlurBuffers(Gpu::Device& device, int64_t n, int r)
      : weights(Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadOnly,
                                        std::vector<float>(size_t(2 * r + 1), 1.0f / float(2 * r + 1)))),
        src(Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadOnly, Values(n))),
        dst(device, Gpu::BufferAccess::ReadWrite, n) {}
  static std::vector<float> Values(int64_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 251);
    return v;
  }
  Gpu::Buffer weights, src, dst;
};

// args: texel reads, radius, horizontal, the pass a processor device records (sliding for rows, by quads
// for columns) or the plain one, channels
void BM_BlurPass(benchmark::State& state) {
  Gpu::Device& device = Gpu::Device::Default();
  const bool before = device.TexelReads();
  device.SetTexelReads(state.range(0) != 0);
  const int w = 1280, h = 720, c = int(state.range(4)), r = int(state.range(1));
  const BlurBuffers b(device, int64_t(w) * h * c, r);
  const auto& [weights, src, dst] = b;
  for (auto _ : state) {
    Gpu::ComputeContext context(device);
    if (state.range(3)) {
      Shaders::RecordBlurPass(context, weights, src, dst, w, h, c, r, state.range(2) != 0);
    } else {
      auto plain = Shaders::BlurLinePass<Shaders::GaussianBlurShader>(weights, src, dst, w, h, c, r,
                                                                      state.range(2) != 0);
      Shaders::Record(context, plain, int64_t(w) * h * c);
    }
    context.Submit();
  }
  device.SetTexelReads(before);
  state.SetLabel(state.range(0) ? "texel" : "storage");
}
BENCHMARK(BM_BlurPass)->ArgsProduct({{0, 1}, {9, 45}, {0, 1}, {0, 1}, {1, 3}})->Unit(benchmark::kMillisecond);

// One small pass submitted and waited for: the fixed cost of a submission on the device.
void BM_SmallSubmission(benchmark::State& state) {
  Gpu::Device& device = Gpu::Device::Default();
  const int w = 64, h = 32, r = 4;
  const BlurBuffers b(device, int64_t(w) * h, r);
  const auto& [weights, src, dst] = b;
  for (auto _ : state) {
    Gpu::ComputeContext context(device);
    Shaders::RecordBlurPass(context, weights, src, dst, w, h, 1, r, true);
    context.Submit();
  }
}
BENCHMARK(BM_SmallSubmission)->Unit(benchmark::kMicrosecond);

}  // namespace
