// De-age compositing: strength curve, residual band boost, the choice of compositing mode from the
// environment, the default composite and its two finishing passes, and the GPU finishing region.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/imaging/PixelPool.h"
#include "core/imaging/Warp.h"
#include "core/parallel/WorkerPool.h"
#include "core/parameters/Settings.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/PlaneBounds.h"
#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::Core::Pipeline {

using Imaging::Warp;
using Maths::Affine2D;
using Parameters::ProcessSetting;
using Parameters::Settings;
using namespace CompositeMath;

namespace {

// The finishing region stays on unless QUORVEL_FINISH_ROI is exactly "0"; unset or any other value
// enables it.
ProcessSetting<bool>& FinishRoiSetting() {
  static ProcessSetting<bool> setting([] {
    const auto v = Settings::Get("QUORVEL_FINISH_ROI");
    return !(v && *v == "0");
  });
  return setting;
}

bool Present(const char* name) {
  return Settings::Get(name).has_value();
}

// Only the exact string "1" turns a flag on; "true" or "01" leave it off.
bool IsExactlyOne(const char* name) {
  const auto v = Settings::Get(name);
  return v && *v == "1";
}

// The value of a mode variable when it parses as a real above 0; a mode variable that is set to anything
// else selects nothing.
std::optional<double> PositiveValue(const char* name) {
  const auto raw = Settings::Get(name);
  double v = 0;
  if (raw && Settings::ParseReal(*raw, v) && v > 0) return v;
  return std::nullopt;
}

// Positive and NonNegative differ only in whether 0 passes the check.
double Positive(const char* name, double fallback) {
  return Settings::Real(name, fallback, [](double v) { return v > 0; });
}

double NonNegative(const char* name, double fallback) {
  return Settings::Real(name, fallback, [](double v) { return v >= 0; });
}

double DarkFloorSetting() {
  return Positive("QUORVEL_DEAGE_FSDARKFLOOR", 0.85);
}
double CoarseSigmaSetting() {
  return Positive("QUORVEL_DEAGE_FREQSWAP", 8);
}
double ClampMidSetting() {
  return Positive("QUORVEL_DEAGE_FSCLAMPMID", 4);
}
bool ColourLockSetting() {
  return IsExactlyOne("QUORVEL_DEAGE_FSCOLORLOCK");
}

// Rounds up to a multiple of 64: 1 gives 64, 64 stays 64, 65 gives 128.
int64_t RoundUp64(int64_t n) {
  return (n + 63) / 64 * 64;
}

}  // namespace

bool QuorvelPipeline::FinishRoiEnabled() {
  return FinishRoiSetting().Get();
}

double QuorvelPipeline::DeageGamma() {
  // A negative cached value means the variable has not been read yet, so the environment is
  // consulted once per pipeline for each cached setting.
  if (compose_.deageGamma < 0) compose_.deageGamma = Positive("QUORVEL_DEAGE_GAMMA", 0.75);
  return compose_.deageGamma;
}

double QuorvelPipeline::BandBoostK() {
  if (compose_.bandBoostK < 0) compose_.bandBoostK = NonNegative("QUORVEL_DEAGE_BANDBOOST", 0);
  return compose_.bandBoostK;
}

double QuorvelPipeline::BandBoostStart() {
  if (compose_.bandBoostStart < 0) {
    compose_.bandBoostStart =
        Settings::Real("QUORVEL_DEAGE_BANDBOOST_START", 0.5, [](double v) { return v >= 0 && v < 1; });
  }
  return compose_.bandBoostStart;
}

double QuorvelPipeline::BandBoostSigma() {
  if (compose_.bandBoostSigma < 0) compose_.bandBoostSigma = Positive("QUORVEL_DEAGE_BANDBOOST_SIGMA", 8);
  return compose_.bandBoostSigma;
}

double QuorvelPipeline::RejFillK() {
  if (compose_.rejFillK < 0) compose_.rejFillK = NonNegative("QUORVEL_DEAGE_REJFILL", 0.8);
  return compose_.rejFillK;
}

double QuorvelPipeline::RejFillStart() {
  if (compose_.rejFillStart < 0) {
    compose_.rejFillStart =
        Settings::Real("QUORVEL_DEAGE_REJFILL_START", 0.4, [](double v) { return v >= 0 && v < 1; });
  }
  return compose_.rejFillStart;
}

int32_t QuorvelPipeline::ComposeMax() {
  // Here 0 marks the unread state, since every accepted value is above 0.
  if (compose_.composeMax == 0) {
    compose_.composeMax =
        Settings::Integer("QUORVEL_DEAGE_COMPOSE_MAX", 720, [](int32_t v) { return v > 0; });
  }
  return compose_.composeMax;
}

std::vector<float> QuorvelPipeline::WarpMaskToFrame(std::span<const float> mask, const Affine2D& A, int32_t w,
                                                    int32_t h, IComputeBackend* compute,
                                                    bool confineOnBackend, Imaging::PixelRect* support) {
  // The side is the integer square root of the mask size, nudged both ways against floating
  // rounding; e.g. 10 values give side 3 and the tenth is not used.
  auto side = static_cast<size_t>(std::sqrt(static_cast<double>(mask.size())));
  while (side * side > mask.size()) --side;
  while ((side + 1) * (side + 1) <= mask.size()) ++side;
  // The 8-bit mask sits inside a ring of zeros, and the transform moves by that one pixel: frame pixels
  // that map outside the canonical square then read 0 instead of the square's clamped border, which is
  // not 0 at the top of the face mask.
  const size_t padded = side + 2;
  // Three equal channels because the warp works on RgbImage; only channel 0 is read back.
  std::vector<uint8_t> bytes(padded * padded * 3, 0);
  for (size_t y = 0; y < side; ++y) {
    for (size_t x = 0; x < side; ++x) {
      const float v = mask[y * side + x] * 255.0f;
      const uint8_t q = ToByte(static_cast<double>(v));
      const size_t o = ((y + 1) * padded + (x + 1)) * 3;
      bytes[o] = bytes[o + 1] = bytes[o + 2] = q;
    }
  }
  const auto p = static_cast<int32_t>(padded);
  Affine2D shifted = A;
  // Adding 1 to both offsets lands canonical coordinate c on padded pixel c + 1, matching the ring
  // of zeros.
  shifted.a4 = A.a4 + 1;
  shifted.a5 = A.a5 + 1;
  // Until narrowed below, the support is the whole frame; the unconfined backend path leaves it
  // that way.
  if (support) *support = Imaging::PixelRect::Frame(std::max(w, 0), std::max(h, 0));
  // Unconfined backend path: the padded mask is warped to a full frame image and channel 0 is
  // scaled back to 0..1.
  if (compute && !confineOnBackend) {
    const RgbImage frameMask = Warp::ToFrame(RgbImage(p, p, std::move(bytes)), shifted, w, h, compute);
    const auto px = frameMask.Bytes();
    const size_t n = static_cast<size_t>(frameMask.Width()) * static_cast<size_t>(frameMask.Height());
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(px[i * 3]) / 255.0f;
    return out;
  }
  // A frame pixel reads 0 unless its canonical point lies within a pixel of a non-zero mask value, so
  // only the frame rectangle that those points can come from is sampled.
  int64_t minX = p, minY = p, maxX = -1, maxY = -1;
  for (int64_t y = 0; y < p; ++y) {
    for (int64_t x = 0; x < p; ++x) {
      // Only channel 0 is tested, since all three hold the same byte.
      if (bytes[static_cast<size_t>(y * p + x) * 3] != 0) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  // Checked before w and h size the output buffer and bound FrameBoundsOf.
  if (w < 0 || h < 0) {
    throw ArgumentError("output size must not be negative, got " + std::to_string(w) + "x" +
                        std::to_string(h));
  }
  // An all-zero mask samples nothing.
  const Imaging::PixelRect rect =
      maxX < 0 ? Imaging::PixelRect{}
               : Warp::FrameBoundsOf(shifted, static_cast<double>(minX - 1), static_cast<double>(minY - 1),
                                     static_cast<double>(maxX + 1), static_cast<double>(maxY + 1), w, h);
  // Growing by 0 within w x h only clamps the rectangle to the frame.
  const Imaging::PixelRect within = rect.Grown(0, w, h);
  // Callers get the clamped rectangle as the support; outside it every value of out stays 0.
  if (support) *support = within;
  std::vector<float> out(static_cast<size_t>(w) * static_cast<size_t>(h), 0.0f);
  if (compute) {
    // Only the rectangle is warped on the backend, its origin folded into the offsets.
    if (within.Empty()) return out;
    // Moving the output origin to (x0, y0) adds a0 x0 + a2 y0 to the x offset and a1 x0 + a3 y0 to
    // the y offset, so the part's pixel (0, 0) maps like frame pixel (x0, y0).
    const double x0 = within.x0, y0 = within.y0;
    const RgbImage part =
        Warp::GpuWarp(RgbImage(p, p, std::move(bytes)), within.Width(), within.Height(), shifted.a0,
                      shifted.a2, shifted.a1, shifted.a3, shifted.a4 + shifted.a0 * x0 + shifted.a2 * y0,
                      shifted.a5 + shifted.a1 * x0 + shifted.a3 * y0, *compute);
    const auto px = part.Bytes();
    const auto rw = static_cast<size_t>(within.Width());
    // The backend must return exactly rw x rh three-byte pixels before its rows are copied into
    // the frame-sized mask.
    Require(px.size(), rw * static_cast<size_t>(within.Height()) * 3, "warped mask");
    for (int32_t y = within.y0; y < within.y1; ++y) {
      const size_t from = static_cast<size_t>(y - within.y0) * rw;
      const size_t to = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(within.x0);
      for (size_t x = 0; x < rw; ++x) out[to + x] = static_cast<float>(px[(from + x) * 3]) / 255.0f;
    }
    return out;
  }
  // Warp::ToFrameWithin's samples, taken one by one straight into the mask: no frame-sized image between.
  const RgbImage paddedMask(p, p, std::move(bytes));
  // Rows run in parallel, and each writes only its own row of out.
  Parallel::ForEachRow(within.y0, within.y1, within.Width(), [&](int32_t y) {
    std::array<uint8_t, 3> sample{};
    for (int32_t x = within.x0; x < within.x1; ++x) {
      const auto [sx, sy] = shifted.Apply(x, y);
      Warp::Sample(paddedMask, sx, sy, sample, 0);
      out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          static_cast<float>(sample[0]) / 255.0f;
    }
  });
  return out;
}

PixelArray QuorvelPipeline::DeageFinishRoi(IComputeBackend& compute, const PixelArray& src, int32_t w,
                                           int32_t h, std::span<const float> mask, int32_t dim,
                                           const Affine2D& A, double amount, double sigma, double cap,
                                           double floor, double ramp, double soft, double broad,
                                           double broadK, double sharp, double sharpSigma) {
  if (!src) throw ArgumentError("src");
  auto params = [&](double tx, double ty) {
    Backends::DeageFinishParams p;
    p.a = A.a0;
    p.b = A.a2;
    p.c = A.a1;
    p.d = A.a3;
    p.tx = tx;
    p.ty = ty;
    p.gain = amount;
    p.lumaSigma = sigma;
    p.cap = cap;
    p.darkFloor = floor;
    p.range = ramp;
    p.corrSigma = soft;
    p.broadSigma = broad;
    p.broadK = broadK;
    p.k = sharp;
    p.sharpSigma = sharpSigma;
    return p;
  };
  auto full = [&]() -> PixelArray {
    return std::make_shared<const std::vector<uint8_t>>(
        compute.DeageFinish(src, w, h, mask, dim, params(A.a4, A.a5)));
  };

  // With the region path off, the backend finishes the whole frame at the transform's own offsets.
  if (!FinishRoiEnabled()) return full();

  if (dim < 1) throw ArgumentOutOfRangeError("dim must be at least 1");
  Require(mask.size(), static_cast<size_t>(dim) * static_cast<size_t>(dim), "mask");
  // Bounding box of the canonical mask's positive cells; cells that are 0 or NaN do not count.
  int32_t minX = dim, minY = dim, maxX = -1, maxY = -1;
  for (int32_t y = 0; y < dim; ++y) {
    for (int32_t x = 0; x < dim; ++x) {
      if (mask[static_cast<size_t>(y) * dim + x] > 0) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  // No positive mask cell leaves nothing to finish, so the same source array is returned.
  if (maxX < 0) return src;

  const double det = A.a0 * A.a3 - A.a2 * A.a1;
  // A determinant that is not a number passes on: the corners below are then not numbers either.
  if (std::abs(det) < 1e-12) return full();

  // Each corner of the mask box, widened by 2 cells, is mapped back into frame coordinates, and
  // the box around the four results bounds the face in the frame.
  double lox = 0, hix = 0, loy = 0, hiy = 0;
  bool first = true;
  for (const double u : {minX - 2.0, maxX + 2.0}) {
    for (const double v : {minY - 2.0, maxY + 2.0}) {
      // Inverts u = a0 x + a2 y + a4, v = a1 x + a3 y + a5 for (x, y).
      const double x = (A.a3 * (u - A.a4) - A.a2 * (v - A.a5)) / det;
      const double y = (A.a0 * (v - A.a5) - A.a1 * (u - A.a4)) / det;
      // A transform with a non-number offset places the face nowhere: nothing to finish.
      if (std::isnan(x) || std::isnan(y)) return src;
      lox = first ? x : std::min(lox, x);
      hix = first ? x : std::max(hix, x);
      loy = first ? y : std::min(loy, y);
      hiy = first ? y : std::max(hiy, y);
      first = false;
    }
  }

  // The pad covers three times each sigma handed to the finish: the smoothing ones when amount is
  // on, the sharpening one when sharp is; e.g. sigma 15, soft 2.5, broad 45 and no sharpening give
  // p = 187.5 and pad = 190.
  double p = 0;
  if (amount > 1e-9) p += 3 * (sigma + std::max(soft, 0.0) + std::max(broad, 0.0));
  if (std::abs(sharp) > 1e-9) p += 3 * sharpSigma;
  const double pad = std::ceil(p) + 2;
  // Bounds stay in double until they are clamped into the frame.
  auto index = [](double v, int32_t hi) -> int32_t {
    // NaN and values at or below 0 become 0 and values above hi become hi, all before the integer
    // conversion.
    if (!(v > 0)) return 0;
    return v > hi ? hi : static_cast<int32_t>(v);
  };
  int32_t x0 = index(std::floor(lox) - pad, w - 1);
  int32_t y0 = index(std::floor(loy) - pad, h - 1);
  const int32_t x1 = index(std::ceil(hix) + pad, w - 1);
  const int32_t y1 = index(std::ceil(hiy) + pad, h - 1);
  // A collapsed box, e.g. a face lying wholly left of the frame so that both ends clamp to 0,
  // returns src unchanged.
  if (x1 <= x0 || y1 <= y0) return src;

  // Region sides are rounded up to multiples of 64 and capped at the frame: x0 100 and x1 300 span
  // 201 pixels, giving 256; x0 is then pulled back so the region fits, e.g. w 1920 and x0 1800
  // give x0 1664.
  const auto rw = static_cast<int32_t>(std::min<int64_t>(RoundUp64(int64_t{x1} - x0 + 1), w));
  const auto rh = static_cast<int32_t>(std::min<int64_t>(RoundUp64(int64_t{y1} - y0 + 1), h));
  x0 = std::min(x0, w - rw);
  y0 = std::min(y0, h - rh);
  // A region covering 85% or more of the frame goes to the full-frame finish instead.
  if (int64_t{rw} * rh * 100 >= int64_t{w} * h * 85) return full();

  const size_t W = static_cast<size_t>(w);
  Require(src->size(), W * static_cast<size_t>(h) * 3, "src");
  const size_t rowBytes = static_cast<size_t>(rw) * 3;
  // Every byte of the region is written below.
  const auto region = Imaging::PixelPool::Take(rowBytes * static_cast<size_t>(rh));
  // The region's rows are copied out of the frame into a buffer with a stride of rw * 3 bytes.
  for (int32_t r = 0; r < rh; ++r) {
    const auto from = src->begin() + static_cast<std::ptrdiff_t>(((y0 + r) * W + x0) * 3);
    std::copy(from, from + static_cast<std::ptrdiff_t>(rowBytes),
              region->begin() + static_cast<std::ptrdiff_t>(r * rowBytes));
  }
  // The region origin is folded into the offsets, so the region's pixel (0, 0) maps to the
  // canonical point of frame pixel (x0, y0).
  const double tx = A.a4 + A.a0 * x0 + A.a2 * y0;
  const double ty = A.a5 + A.a1 * x0 + A.a3 * y0;
  const std::vector<uint8_t> finished = compute.DeageFinish(region, rw, rh, mask, dim, params(tx, ty));
  // The finished region must match the region exactly before it is pasted back.
  if (finished.size() != rowBytes * static_cast<size_t>(rh)) {
    throw ArgumentError("finished region must be " + std::to_string(rowBytes * rh) + " bytes, got " +
                        std::to_string(finished.size()));
  }
  // A fresh array from CopyRows of src receives the finished rows at (x0, y0); the rest of the
  // frame keeps the source bytes.
  const auto out = CopyRows(*src, w, h);
  for (int32_t r = 0; r < rh; ++r) {
    std::copy(finished.begin() + static_cast<std::ptrdiff_t>(r * rowBytes),
              finished.begin() + static_cast<std::ptrdiff_t>((r + 1) * rowBytes),
              out->begin() + static_cast<std::ptrdiff_t>(((y0 + r) * W + x0) * 3));
  }
  return out;
}

RgbImage QuorvelPipeline::ComposeDeage(const RgbImage& frame, const RgbImage& deaged, const RgbImage& aligned,
                                       int32_t dim, std::span<const float> canonMask,
                                       std::span<const double> bias, double younger, const Affine2D& A) {
  if (dim < 1) throw ArgumentOutOfRangeError("dim must be at least 1");
  for (const RgbImage* img : {&deaged, &aligned}) {
    if (img->Width() != dim || img->Height() != dim) {
      throw ArgumentError("canonical images must be " + std::to_string(dim) + "x" + std::to_string(dim) +
                          ", got " + std::to_string(img->Width()) + "x" + std::to_string(img->Height()));
    }
  }
  Require(canonMask.size(), static_cast<size_t>(dim) * static_cast<size_t>(dim), "mask");
  // Every path reads the same dim x dim values, whatever lies beyond them.
  const std::span<const float> mask = canonMask.first(static_cast<size_t>(dim) * static_cast<size_t>(dim));
  Require(bias.size(), 3, "bias");
  const int32_t W = frame.Width();
  const int32_t H = frame.Height();
  IComputeBackend* compute = compute_.get();

  // A strength that is not a number de-ages nothing (it would otherwise turn the face black).
  const double strength = std::isnan(younger) ? 0.0 : younger;
  // Strength is clamped to [0, 1] and raised to DeageGamma: with the default 0.75, strength 0.5
  // gives t of about 0.59.
  const double t = std::pow(Clamp(strength, 0.0, 1.0), DeageGamma());

  RgbImage face = deaged;
  // The band boost needs a gain above 0 and a raw strength past its start; with
  // QUORVEL_DEAGE_BANDBOOST unset the gain is 0 and the boost is skipped.
  if (BandBoostK() > 1e-9 && BandBoostStart() < strength) {
    face = DeageComposite::BoostResidualBand(deaged, aligned, dim, strength, BandBoostStart(), BandBoostK(),
                                             BandBoostSigma(), compute);
  }

  // Mode choice, read afresh on every call: the first row whose condition holds.
  const bool detail = IsExactlyOne("QUORVEL_DEAGE_DETAIL") && !Present("QUORVEL_DEAGE_MODELGAIN") &&
                      !Present("QUORVEL_DEAGE_SMOOTHGAIN") && !Present("QUORVEL_DEAGE_FS2BAND") &&
                      !Present("QUORVEL_DEAGE_FREQSWAP") && !Present("QUORVEL_DEAGE_LOWPASS");
  // Each later mode is read only when every earlier one is off, so the order is detail, model
  // gain, smooth gain, two-band, frequency swap, lowpass; detail also needs every other mode
  // variable to be absent, not merely invalid.
  const auto modelGain = detail ? std::nullopt : PositiveValue("QUORVEL_DEAGE_MODELGAIN");
  const bool earlier = detail || modelGain;
  const auto smoothGain = earlier ? std::nullopt : PositiveValue("QUORVEL_DEAGE_SMOOTHGAIN");
  const auto twoBand = earlier || smoothGain ? std::nullopt : PositiveValue("QUORVEL_DEAGE_FS2BAND");
  const auto freqSwap =
      earlier || smoothGain || twoBand ? std::nullopt : PositiveValue("QUORVEL_DEAGE_FREQSWAP");
  const auto lowpass =
      earlier || smoothGain || twoBand || freqSwap ? std::nullopt : PositiveValue("QUORVEL_DEAGE_LOWPASS");

  // Every non-default mode warps the mask and the face to the frame first; aligned is warped only
  // for the modes that read it.
  if (detail || modelGain || smoothGain || twoBand || freqSwap || lowpass) {
    const std::vector<float> maskF = WarpMaskToFrame(mask, A, W, H, compute);
    const RgbImage faceF = Warp::ToFrame(face, A, W, H, compute);
    auto alignedF = [&] { return Warp::ToFrame(aligned, A, W, H, compute); };
    if (detail) {
      // The detail gain defaults from frameSharpness_, e.g. 0.4 gives 2.5 * 0.4 + 2.5 = 3.5 before
      // ClampOrLow with 0 and 6.
      const double gainDefault = ClampOrLow(2.5 * frameSharpness_ + 2.5, 0.0, 6.0);
      return DeageComposite::ApplyDeageDetailTransfer(
          frame, faceF, maskF, t, Positive("QUORVEL_DEAGE_DETAIL_SIGMA", 5),
          Positive("QUORVEL_DEAGE_DETAIL_CLAMP", 16), Settings::Real("QUORVEL_DEAGE_DETAIL_COLOR", 14),
          NonNegative("QUORVEL_DEAGE_DETAIL_GAIN", gainDefault),
          Settings::Real("QUORVEL_DEAGE_DETAIL_PROTECT", 12), Settings::Real("QUORVEL_DEAGE_UNSHARP", 0), 3.0,
          compute);
    }
    if (modelGain) {
      const RgbImage alignedFrame = alignedF();
      return DeageComposite::ApplyDeageModelGain(frame, faceF, alignedFrame, maskF, t, *modelGain,
                                                 DarkFloorSetting(),
                                                 Positive("QUORVEL_DEAGE_MODELGAIN_STRENGTH", 1.75), compute);
    }
    if (smoothGain) {
      return DeageComposite::ApplyDeageSmoothGain(frame, faceF, maskF, t, CoarseSigmaSetting(), *smoothGain,
                                                  ClampMidSetting(), DarkFloorSetting());
    }
    if (twoBand) {
      return DeageComposite::ApplyFreqSwapTwoBand(
          frame, faceF, maskF, t, CoarseSigmaSetting(), *twoBand, ClampMidSetting(),
          Positive("QUORVEL_DEAGE_FSCLAMPFINE", 25), ColourLockSetting(), DarkFloorSetting());
    }
    if (freqSwap) {
      return DeageComposite::ApplyFreqSwap(
          frame, faceF, maskF, t, *freqSwap, Positive("QUORVEL_DEAGE_FSCLAMP", 12),
          Positive("QUORVEL_DEAGE_FSGAIN", 1), ColourLockSetting(), DarkFloorSetting());
    }
    // Only lowpass is left when this line is reached, so *lowpass holds a value.
    const RgbImage alignedFrame = alignedF();
    return DeageComposite::ApplyLowpass(frame, faceF, alignedFrame, maskF, bias, t, *lowpass);
  }

  // Default compositing.
  const int32_t cmax = ComposeMax();
  std::optional<std::vector<float>> frameMask;
  Imaging::PixelRect support;  // the frame mask is 0 outside it
  std::optional<RgbImage> composite;
  // Frames taller than ComposeMax (720 by default) take the capped path, even when a backend
  // exists.
  if (H > cmax) {
    composite = DeageComposite::ApplyCapped(frame, face, aligned, dim, mask, bias, t, A, cmax);
  } else if (compute) {
    composite = RgbImage(W, H,
                         compute->DeageFused(frame.Pixels(), W, H, face.Bytes(), aligned.Bytes(), dim, mask,
                                             bias, t, A.a0, A.a2, A.a1, A.a3, A.a4, A.a5));
  } else {
    // CPU path: the mask is warped confined to its support, and the face rectangle is scanned only
    // inside that support.
    frameMask = WarpMaskToFrame(mask, A, W, H, nullptr, false, &support);
    // The composite leaves every pixel where the mask is 0 as it is, whatever the warped faces hold there.
    const Imaging::PixelRect faceRect = NonZeroBoundsWithin(*frameMask, W, H, support);
    composite = DeageComposite::ApplyWarped(frame, face, aligned, *frameMask, bias, t, A, faceRect);
  }

  // Finishing amounts.
  const double smooth = Settings::Real("QUORVEL_DEAGE_SMOOTH", frameSmoothness_);
  const double rs = RejFillStart();
  const double rk = RejFillK();
  // rf ramps from 0 at RejFillStart to RejFillK at full strength: with defaults 0.4 and 0.8,
  // strength 0.7 gives (0.3 / 0.6) * 0.8 = 0.4; the 1e-9 floor keeps the division finite when the
  // start nears 1.
  const double rf = Clamp((strength - rs) / std::max(1 - rs, 1e-9), 0.0, 1.0) * rk;
  double amount = 0, sigma = 15, cap = 80, floor = 35, soft = 2.5, broad = 45, broadK = 1;
  // The smoothing variables are read only when smoothing or fill is active; otherwise amount stays
  // 0.
  if (smooth > 1e-4 || rf > 1e-9) {
    sigma = Positive("QUORVEL_DEAGE_SMOOTH_SIGMA", 15);
    const double smoothMax = Positive("QUORVEL_DEAGE_SMOOTH_MAX", 1.6);
    cap = Positive("QUORVEL_DEAGE_SMOOTH_CAP", 80);
    floor = NonNegative("QUORVEL_DEAGE_SMOOTH_FLOOR", 35);
    soft = NonNegative("QUORVEL_DEAGE_SMOOTH_SOFT", 2.5);
    broad = NonNegative("QUORVEL_DEAGE_SMOOTH_BROAD", 45);
    broadK = NonNegative("QUORVEL_DEAGE_SMOOTH_BROADK", 1);
    const double fill = std::min(rf, 1.0);
    // Fill pulls the smoothing slider toward 1: smooth 0.5, fill 0.4 and smoothMax 1.6 give (0.5 *
    // 0.6 + 0.4) * 1.6 = 1.12.
    amount = (ClampOrLow(smooth, 0.0, 1.0) * (1 - fill) + fill) * smoothMax;
  }
  const double sharp = Settings::Real("QUORVEL_DEAGE_SHARP", frameSharpness_);
  double sharpAmount = 0, sharpSigma = 1.4;
  if (std::abs(sharp) > 1e-4) {
    sharpSigma = Positive("QUORVEL_DEAGE_SHARP_SIGMA", 1.4);
    // The slider is clamped to [-1, 1] and scaled by the maximum: e.g. -0.5 at the default max 3
    // gives -1.5.
    sharpAmount = Clamp(sharp, -1.0, 1.0) * Positive("QUORVEL_DEAGE_SHARP_MAX", 3);
  }
  // With neither finish active, the composite is returned as it is.
  if (amount <= 1e-9 && std::abs(sharpAmount) <= 1e-9) return *composite;

  // With a backend the whole finish runs through DeageFinishRoi on the canonical mask, with 40.0
  // as the ramp.
  if (compute) {
    return RgbImage(W, H,
                    DeageFinishRoi(*compute, composite->Pixels(), W, H, mask, dim, A, amount, sigma, cap,
                                   floor, 40.0, soft, broad, broadK, sharpAmount, sharpSigma));
  }
  // Only the capped path without a backend arrives here without a frame mask, so it is warped on
  // first need.
  if (!frameMask) frameMask = WarpMaskToFrame(mask, A, W, H, nullptr, false, &support);
  // The wrinkle fill runs before sharpening, so the unsharp pass works on the filled composite;
  // both share the same frame mask and support.
  if (amount > 1e-9) {
    composite = DeageComposite::ApplyFaceWrinkleFill(*composite, *frameMask, amount, sigma, cap, floor, 40.0,
                                                     soft, broad, broadK, nullptr, &planes_, &support);
  }
  if (std::abs(sharpAmount) > 1e-9) {
    composite = DeageComposite::ApplyFaceUnsharp(*composite, *frameMask, sharpAmount, sharpSigma, nullptr,
                                                 &planes_, &support);
  }
  return *composite;
}

}  // namespace Quorvel::Core::Pipeline
