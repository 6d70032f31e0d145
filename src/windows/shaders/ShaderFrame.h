#pragma once
// The C++ side of the frame every compute shader shares (ShaderFrame.glsl): a shader is a structure of its
// buffers, in binding order, and its parameter block, whose layout each shader checks at compile time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "core/imaging/PixelRect.h"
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

// The rectangle of an image a per-pixel pass writes: its element j is pixel (x0 + j % winW, y0 + j / winW) of
// an image W pixels wide. Covering the whole image (Whole), element j is pixel j.
struct PixelWindow {
  int32_t W = 0;
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t winW = 0;

  static PixelWindow Whole(int32_t width) { return {width, 0, 0, width}; }
  // rect must be non-empty and inside the image.
  static PixelWindow Of(int32_t width, Core::Imaging::PixelRect rect) {
    return {width, rect.x0, rect.y0, rect.Width()};
  }
};
static_assert(sizeof(PixelWindow) == 16);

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
