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

// args: texel reads, radius, horizontal, sliding pass, channels
void BM_BlurPass(benchmark::State& state) {
  Gpu::Device& device = Gpu::Device::Default();
  const bool before = device.TexelReads();
  device.SetTexelReads(state.range(0) != 0);
  const int w = 1280, h = 720, c = int(state.range(4)), r = int(state.range(1));
  std::vector<float> host(size_t(w) * h * c);
  for (size_t i = 0; i < host.size(); ++i) host[i] = float(i % 251);
  std::vector<float> k(2 * r + 1, 1.0f / float(2 * r + 1));
  const auto weights = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadOnly, k);
  const auto src = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadOnly, host);
  const Gpu::Buffer dst(device, Gpu::BufferAccess::ReadWrite, int64_t(host.size()));
  for (auto _ : state) {
    Gpu::ComputeContext context(device);
    if (state.range(3)) {
      Shaders::RecordBlurPass(context, weights, src, dst, w, h, c, r, state.range(2) != 0);
    } else {
      auto plain = Shaders::BlurLinePass<Shaders::GaussianBlurShader>(weights, src, dst, w, h, c, r,
                                                                      state.range(2) != 0);
      Shaders::Record(context, plain, int64_t(host.size()));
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
  std::vector<float> host(size_t(w) * h, 1.0f);
  std::vector<float> k(2 * r + 1, 1.0f / float(2 * r + 1));
  const auto weights = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadOnly, k);
  const auto src = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadOnly, host);
  const Gpu::Buffer dst(device, Gpu::BufferAccess::ReadWrite, int64_t(host.size()));
  for (auto _ : state) {
    Gpu::ComputeContext context(device);
    Shaders::RecordBlurPass(context, weights, src, dst, w, h, 1, r, true);
    context.Submit();
  }
}
BENCHMARK(BM_SmallSubmission)->Unit(benchmark::kMicrosecond);

}  // namespace
