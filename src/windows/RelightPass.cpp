/*
 * Relights a frame with one GPU dispatch that covers the window's pixels followed by 256
 * grey-level pixels, then assembles the output from both. Pixels inside the window are copied from
 * the shader's results. Every other pixel is graded channel by channel through lookup tables read
 * from the grey-level results. Window unites the face regions' reach with the hair mask's reach,
 * both taken from u. It falls back to the whole frame when a value it needs is unusable. The
 * buffers live in scratch_ and are rebuilt only when the key of four lengths changes.
 */
#include "windows/RelightPass.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/errors/Exceptions.h"
#include "core/parallel/WorkerPool.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/PlaneBounds.h"
#include "windows/HostConversions.h"
#include "windows/shaders/RelightShader.h"

namespace Quorvel::Windows {

namespace Gpu = Platform::Gpu;
using Core::Imaging::PixelRect;
using Gpu::BufferAccess;

namespace {

// Stands in for an absent mask.
constexpr std::array<float, 1> kZeroMask{0.0f};

// The mask to bind and its side: the given one after its checks, or the single 0 of side 1.
std::pair<std::span<const float>, int32_t> MaskOrZero(std::optional<std::span<const float>> mask,
                                                      int32_t side, const char* name) {
  // With no mask, the static one-value zero array of side 1 is bound, so the shader always has a
  // mask buffer to read.
  if (!mask) return {kZeroMask, 1};
  // The product is taken in 64 bits so it cannot overflow. For example, side 46341 gives
  // 2147488281, which is past the int32 range.
  const int64_t need = static_cast<int64_t>(side) * side;
  // A zero or negative side fails here. A longer mask passes, and its whole span is bound rather
  // than side*side values, so its full length enters the scratch key.
  if (side < 1 || static_cast<int64_t>(mask->size()) < need || need > Gpu::kMaxElements) {
    throw Core::ArgumentError(std::string(name) +
                              " mask must hold side*side values with a side of at least 1, got " +
                              std::to_string(mask->size()) + " values for side " + std::to_string(side));
  }
  return {*mask, side};
}

// The entries of u holding the centre and radii (cx, cy, rx, ry) of each face region.
constexpr std::array<std::array<size_t, 4>, 8> kRegionEntries{{{20, 21, 24, 25},
                                                               {22, 23, 24, 25},
                                                               {34, 35, 38, 39},
                                                               {36, 37, 38, 39},
                                                               {42, 43, 40, 41},
                                                               {44, 45, 48, 49},
                                                               {46, 47, 48, 49},
                                                               {50, 51, 52, 53}}};

// Outside every region's reach each weight is 0, and with a finite under-eye factor and fold strength the
// face steps leave the colour as it is.
PixelRect FaceWindow(std::span<const float> u, int32_t w, int32_t h) {
  // When the face flag u[0] is off or NaN, the result is an empty rect and the face steps take no
  // part in the window.
  if (!(u[0] > 0.5f)) return {};
  const PixelRect frame = PixelRect::Frame(w, h);
  const float k = u[18] * u[7];
  // If this product, u[8] or u[19] is not finite, zero weights outside the regions no longer leave
  // the colour unchanged, so the whole frame is returned.
  if (!std::isfinite(k) || !std::isfinite(u[8]) || !std::isfinite(u[19])) return frame;
  PixelRect all{};
  for (const auto& e : kRegionEntries) {
    const double cx = u[e[0]], cy = u[e[1]], rx = u[e[2]], ry = u[e[3]];
    // A non-finite centre or radius, or a zero radius, gives no bounded reach, so the whole frame
    // is returned at once.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx) || !std::isfinite(ry) || rx == 0 ||
        ry == 0) {
      return frame;
    }
    // Regions can share radius entries, as the first two share 24 and 25. Each region's reach is
    // united into one rect.
    all = all.United(Core::Pipeline::EllipseReach(cx, cy, rx, ry, w, h));
  }
  return all;
}

// The tone's weight is 0 where the hair sample is below its lower edge e0. Cells a little below e0 keep a
// float bilinear sample below it too; NaN cells count as above. The shader's float taps may land one cell
// off the double taps that the reach is worked out with, hence the cell of slack.
PixelRect HairWindow(std::span<const float> u, std::span<const float> hair, int32_t side, int32_t w,
                     int32_t h) {
  // When the hair tone flag u[1] is off or NaN, or u[13] is not positive, the hair adds nothing to
  // the window.
  if (!(u[1] > 0.5f) || !(u[13] > 0.0f)) return {};
  const double e0 = u[58], e1 = u[59];
  // A non-finite edge, a negative e0, or an e1 that is not above e0 leaves the tone's zero region
  // unknown, so the window is the whole frame.
  if (!std::isfinite(e0) || !std::isfinite(e1) || !(e0 >= 0) || !(e1 > e0)) return PixelRect::Frame(w, h);
  // The threshold sits a relative 1e-5 below e0; for example, e0 = 0.5 gives 0.499995. Cells whose
  // float sample could still reach e0 are therefore counted.
  const PixelRect cells = Core::Pipeline::BeyondBounds(hair, side, side, e0 * (1 - 1e-5));
  // The cells grow by one on every side within the mask, then SampledReach maps them to the frame
  // pixels whose samples can touch them.
  return Core::Pipeline::SampledReach(cells.Grown(1, side, side), side, side, w, h);
}

}  // namespace

PixelRect RelightPass::Window(std::span<const float> u, std::span<const float> hair, int32_t hairDim,
                              int32_t w, int32_t h) {
  return FaceWindow(u, w, h).United(HairWindow(u, hair, hairDim, w, h));
}

// outLen sizes both src and output, because each packed input word yields one packed result word
// at the same index.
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
  return RunOver(src, w, h, hair, hairDim, skin, skinDim, u, false);
}

std::vector<uint8_t> RelightPass::RunWholeFrame(const Core::Imaging::PixelArray& src, int32_t w, int32_t h,
                                                std::optional<std::span<const float>> hair, int32_t hairDim,
                                                std::optional<std::span<const float>> skin, int32_t skinDim,
                                                std::span<const float> u) {
  return RunOver(src, w, h, hair, hairDim, skin, skinDim, u, true);
}

std::vector<uint8_t> RelightPass::RunOver(const Core::Imaging::PixelArray& src, int32_t w, int32_t h,
                                          std::optional<std::span<const float>> hair, int32_t hairDim,
                                          std::optional<std::span<const float>> skin, int32_t skinDim,
                                          std::span<const float> u, bool wholeFrame) {
  if (w < 1 || h < 1) {
    throw Core::ArgumentOutOfRangeError("W and H must be at least 1, got " + std::to_string(w) + " and " +
                                        std::to_string(h));
  }
  // The pixel count is taken in 64 bits; a frame of 65536 x 65536 would overflow int32.
  const int64_t n = static_cast<int64_t>(w) * h;
  if ((n + kLevels) * 3 > Gpu::kMaxElements)
    throw Core::ArgumentOutOfRangeError("frame too large for the GPU");
  // A null PixelArray counts as 0 bytes and so fails the length check below.
  const size_t have = src ? src->size() : 0;
  if (static_cast<int64_t>(have) < n * 3) {
    throw Core::IndexOutOfRangeError("src holds " + std::to_string(have) + " bytes, " +
                                     std::to_string(n * 3) + " needed");
  }
  const auto [hairMask, hairSide] = MaskOrZero(hair, hairDim, "hair");
  const auto [skinMask, skinSide] = MaskOrZero(skin, skinDim, "skin");
  // u must also fit one GPU buffer. Values past the 78th are uploaded as well and change the
  // scratch key.
  if (u.size() < kParameterCount || static_cast<int64_t>(u.size()) > Gpu::kMaxElements) {
    throw Core::ArgumentError("u must hold the 78 relight parameters, got " + std::to_string(u.size()));
  }

  // The key holds only the lengths that the buffers are sized from. For example, 100x50 and 50x100
  // share n = 5000 and reuse the same buffers.
  const std::array<int64_t, 4> key{n, static_cast<int64_t>(hairMask.size()),
                                   static_cast<int64_t>(skinMask.size()), static_cast<int64_t>(u.size())};
  if (!scratch_ || key_ != key) {
    scratch_.reset();
    scratch_.emplace(device_, n + kLevels, key[1], key[2], key[3]);
    key_ = key;
  }

  const PixelRect win = wholeFrame ? PixelRect::Frame(w, h) : Window(u, hairMask, hairSide, w, h);
  const int64_t count = static_cast<int64_t>(win.Width()) * win.Height();
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  const uint8_t* pixels = src->data();

  // The window's pixels row by row, then the grey levels, packed.
  const std::span<uint32_t> up = scratch_->src.HostWords();
  const auto winPixels = static_cast<size_t>(win.Width());
  Core::Parallel::ForEachRow(win.y0, win.y1, win.Width() * 3, [&](int32_t y) {
    const uint8_t* in = pixels + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(win.x0) * 3;
    PackPixelRun(in, up.data() + static_cast<size_t>(y - win.y0) * winPixels, winPixels);
  });
  for (uint32_t level = 0; level < kLevels; ++level) {
    // Level 37 packs as 37 | 37<<8 | 37<<16 = 0x252525, a grey pixel whose result gives each
    // channel's grade for input 37.
    up[static_cast<size_t>(count) + level] = level | (level << 8) | (level << 16);
  }
  scratch_->hair.Upload(hairMask);
  scratch_->skin.Upload(skinMask);
  scratch_->u.Upload(u);

  Shaders::RelightShader shader{scratch_->src, scratch_->hair,   scratch_->skin,
                                scratch_->u,   scratch_->output, {}};
  shader.parameters.W = w;
  shader.parameters.H = h;
  shader.parameters.hairDim = hairSide;
  shader.parameters.skinDim = skinSide;
  shader.parameters.x0 = win.x0;
  shader.parameters.y0 = win.y0;
  // This stays at least 1 even for an empty window, where winCount is 0 and the dispatch covers
  // only the 256 grey levels.
  shader.parameters.winW = std::max(win.Width(), 1);
  shader.parameters.winCount = static_cast<int32_t>(count);
  Shaders::DispatchOnce(device_, shader, count + kLevels);

  // Each result as its three bytes; the shader has clamped them to 0..255 already.
  const uint32_t* const results = std::as_const(scratch_->output).HostWords().data();
  // graded[c][v] is channel c's output for input level v, taken from byte c of that level's result
  // word.
  std::array<std::array<uint8_t, kLevels>, 3> graded{};
  for (int64_t level = 0; level < kLevels; ++level) {
    const uint32_t word = results[static_cast<size_t>(count + level)];
    for (size_t c = 0; c < 3; ++c)
      graded[c][static_cast<size_t>(level)] = static_cast<uint8_t>(word >> (8 * c));
  }
  const auto gradeOnly = [r = graded[0].data(), g = graded[1].data(), b = graded[2].data()](
                             const uint8_t* in, uint8_t* o, size_t from, size_t to) {
    // from and to are pixel indices within the row; each pixel spans three bytes.
    for (size_t p = from * 3; p < to * 3; p += 3) {
      const uint8_t i0 = in[p], i1 = in[p + 1], i2 = in[p + 2];
      o[p] = r[i0];
      o[p + 1] = g[i1];
      o[p + 2] = b[i2];
    }
  };
  std::vector<uint8_t> out(static_cast<size_t>(n) * 3);
  // Rows outside the window are graded whole. Inside it, the columns before x0 and from x1 on are
  // graded, and the columns between are copied from the results.
  Core::Parallel::ForEachRow(0, h, w, [&](int32_t y) {
    const uint8_t* in = pixels + static_cast<size_t>(y) * rowBytes;
    uint8_t* o = out.data() + static_cast<size_t>(y) * rowBytes;
    if (y < win.y0 || y >= win.y1) {
      gradeOnly(in, o, 0, static_cast<size_t>(w));
      return;
    }
    gradeOnly(in, o, 0, static_cast<size_t>(win.x0));
    // Result row y - win.y0 starts at (y - win.y0) * winPixels, which matches the order the window
    // was packed in for upload.
    UnpackPixelRun(results + static_cast<size_t>(y - win.y0) * winPixels, o + static_cast<size_t>(win.x0) * 3,
                   winPixels);
    gradeOnly(in, o, static_cast<size_t>(win.x1), static_cast<size_t>(w));
  });
  return out;
}

}  // namespace Quorvel::Windows
