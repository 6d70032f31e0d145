#pragma once
// The C++ side of the frame every compute shader shares (ShaderFrame.glsl): a shader is a structure of its
// buffers, in binding order, and its parameter block, whose layout each shader checks at compile time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "platform/gpu/ComputeRunner.h"

namespace Quorvel::Windows::Shaders {

namespace Gpu = Platform::Gpu;

// The first 12 bytes of every parameter block; the runner fills them with (element count, 1, 1).
struct ShaderExtents {
  uint32_t extentX = 0;
  uint32_t extentY = 1;
  uint32_t extentZ = 1;
};
static_assert(sizeof(ShaderExtents) == Gpu::kExtentBytes);

template <class Block>
constexpr bool IsParameterBlock = std::is_standard_layout_v<Block>&& std::is_trivially_copyable_v<Block> &&
                                  sizeof(Block) % 4 == 0 && sizeof(Block) <= Gpu::kBaseIndexOffset;

template <class Block>
std::span<const std::byte> BlockBytes(const Block& block) {
  static_assert(IsParameterBlock<Block>);
  return std::as_bytes(std::span<const Block, 1>(&block, 1));
}

// Runs shader over count elements and waits.
template <class Shader>
void DispatchOnce(Gpu::Device& device, const Shader& shader, int64_t count) {
  const auto buffers = shader.Buffers();
  Gpu::DispatchOnce(device, Shader::Program(), buffers, count, BlockBytes(shader.parameters));
}

// Records shader over count elements into context.
template <class Shader>
void Record(Gpu::ComputeContext& context, const Shader& shader, int64_t count) {
  const auto buffers = shader.Buffers();
  context.Dispatch(Shader::Program(), buffers, count, BlockBytes(shader.parameters));
}

}  // namespace Quorvel::Windows::Shaders
