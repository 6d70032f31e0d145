#include "windows/RelightPass.h"

#include <string>

#include "core/errors/Exceptions.h"
#include "core/pipeline/CompositeMath.h"
#include "windows/HostConversions.h"
#include "windows/shaders/RelightShader.h"

namespace Quorvel::Windows {

namespace Gpu = Platform::Gpu;
using Gpu::BufferAccess;

namespace {

// Stands in for an absent mask.
constexpr std::array<float, 1> kZeroMask{0.0f};

// The mask to bind and its side: the given one after its checks, or the single 0 of side 1.
std::pair<std::span<const float>, int32_t> MaskOrZero(std::optional<std::span<const float>> mask,
                                                      int32_t side, const char* name) {
  if (!mask) return {kZeroMask, 1};
  const int64_t need = static_cast<int64_t>(side) * side;
  if (side < 1 || static_cast<int64_t>(mask->size()) < need || need > Gpu::kMaxElements) {
    throw Core::ArgumentError(std::string(name) +
                              " mask must hold side*side values with a side of at least 1, got " +
                              std::to_string(mask->size()) + " values for side " + std::to_string(side));
  }
  return {*mask, side};
}

}  // namespace

RelightPass::RlScratch::RlScratch(Gpu::Device& device, int64_t outLen, int64_t hairLen, int64_t skinLen,
                                  int64_t uLen)
    : src(device, BufferAccess::ReadOnly, outLen),
      hair(device, BufferAccess::ReadOnly, hairLen),
      skin(device, BufferAccess::ReadOnly, skinLen),
      u(device, BufferAccess::ReadOnly, uLen),
      output(device, BufferAccess::ReadWrite, outLen) {}

std::vector<uint8_t> RelightPass::Run(const Core::Imaging::PixelArray& src, int32_t w, int32_t h,
                                      std::optional<std::span<const float>> hair, int32_t hairDim,
                                      std::optional<std::span<const float>> skin, int32_t skinDim,
                                      std::span<const float> u) {
  if (w < 1 || h < 1) {
    throw Core::ArgumentOutOfRangeError("W and H must be at least 1, got " + std::to_string(w) + " and " +
                                        std::to_string(h));
  }
  const int64_t n = static_cast<int64_t>(w) * h;
  if (n * 3 > Gpu::kMaxElements) throw Core::ArgumentOutOfRangeError("frame too large for the GPU");
  const size_t have = src ? src->size() : 0;
  if (static_cast<int64_t>(have) < n * 3) {
    throw Core::IndexOutOfRangeError("src holds " + std::to_string(have) + " bytes, " +
                                     std::to_string(n * 3) + " needed");
  }
  const auto [hairMask, hairSide] = MaskOrZero(hair, hairDim, "hair");
  const auto [skinMask, skinSide] = MaskOrZero(skin, skinDim, "skin");
  if (u.size() < kParameterCount || static_cast<int64_t>(u.size()) > Gpu::kMaxElements) {
    throw Core::ArgumentError("u must hold the 78 relight parameters, got " + std::to_string(u.size()));
  }

  const std::array<int64_t, 4> key{n * 3, static_cast<int64_t>(hairMask.size()),
                                   static_cast<int64_t>(skinMask.size()), static_cast<int64_t>(u.size())};
  if (!scratch_ || key_ != key) {
    scratch_.reset();
    scratch_.emplace(device_, key[0], key[1], key[2], key[3]);
    key_ = key;
  }

  UploadBytes(scratch_->src, *src);
  scratch_->hair.Upload(hairMask);
  scratch_->skin.Upload(skinMask);
  scratch_->u.Upload(u);

  Shaders::RelightShader shader{scratch_->src, scratch_->hair,   scratch_->skin,
                                scratch_->u,   scratch_->output, {}};
  shader.parameters.W = w;
  shader.parameters.H = h;
  shader.parameters.hairDim = hairSide;
  shader.parameters.skinDim = skinSide;
  Shaders::DispatchOnce(device_, shader, n);

  return ReadBytes(scratch_->output);
}

}  // namespace Quorvel::Windows
