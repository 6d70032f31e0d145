// Processor twins of the GPU finishing pass: the wrinkle fill and the unsharp mask under the face mask.
// Without a backend both work only where the mask is not 0, on windows grown by the reach of the blurs
// that follow; the whole-frame forms stay as the definition.
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/parallel/WorkerPool.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/PlaneBounds.h"

namespace Quorvel::Core::Pipeline {

using namespace CompositeMath;
using Imaging::GaussianBlur;
using Imaging::PixelRect;
using Imaging::RgbImage;
using Parallel::ForEachRow;

namespace {

using BlurFn = std::function<std::vector<double>(std::span<const double>, int32_t, int32_t, int32_t, double)>;

// Where the mask is 0 a pass adds (0 * amount) * lift, which is a zero and leaves the byte as it is,
// provided the amount and every lift are finite. Values within this bound cannot overflow on the way to a
// lift (bytes, weights summing to 1, one product), so those frames may be confined; others run whole.
bool Confinable(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::abs(v) <= 1e150; });
}

size_t Index(int32_t x, int32_t y, int32_t w) {
  return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
}

RgbImage WrinkleFillWhole(const RgbImage& img, std::span<const float> mask, double amount, double sigma,
                          double cap, double floor, double ramp, double soft, double broad, double broadK,
                          const BlurFn& blur) {
  const int32_t W = img.Width();
  const int32_t H = img.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(mask.size(), n, "mask");
  const auto p = img.Bytes();
  std::vector<double> L(n);
  for (size_t i = 0; i < n; ++i) L[i] = Luma(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
  const std::vector<double> Lb = blur(L, W, H, 1, sigma);
  Require(Lb.size(), n, "blurred luma");

  // Depth of the valley below its surroundings, capped, faded out towards dark pixels.
  std::vector<double> lift(n);
  for (size_t i = 0; i < n; ++i) {
    lift[i] = Clamp((L[i] - floor) / ramp, 0.0, 1.0) * std::min(cap, std::max(0.0, Lb[i] - L[i]));
  }
  if (soft > 0) {
    lift = blur(lift, W, H, 1, soft);
    Require(lift.size(), n, "softened lift");
  }
  if (broad > 0) {
    // Wide, smooth lifts are taken away; narrow ones stay.
    const std::vector<double> cb = blur(lift, W, H, 1, broad);
    Require(cb.size(), n, "broad lift");
    for (size_t i = 0; i < n; ++i) lift[i] = std::max(0.0, lift[i] - cb[i] * broadK);
  }

  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const double add = (static_cast<double>(mask[i]) * amount) * lift[i];
    for (size_t c = 0; c < 3; ++c) out[i * 3 + c] = ToByte(p[i * 3 + c] + add);
  }
  return RgbImage(W, H, std::move(out));
}

// The same values on the mask's rectangle; every other pixel is the input's. Each plane is computed on the
// window that the next step reads: the lift on the rectangle, the softened lift on it grown by the broad
// reach, the raw lift by the soft reach beyond that, the luma by the luma blur's reach beyond that.
RgbImage WrinkleFillConfined(const RgbImage& img, std::span<const float> mask, double amount, double sigma,
                             double cap, double floor, double ramp, double soft, double broad, double broadK,
                             ScratchPlanes& planes, const PixelRect* support) {
  const int32_t W = img.Width();
  const int32_t H = img.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(mask.size(), n, "mask");
  // The reaches, refused here as the whole-frame blurs would refuse them.
  const int32_t rSigma = GaussianBlur::Radius(sigma);
  const int32_t rSoft = soft > 0 ? GaussianBlur::Radius(soft) : 0;
  const int32_t rBroad = broad > 0 ? GaussianBlur::Radius(broad) : 0;

  const auto p = img.Bytes();
  const auto outArray = CopyRows(p, W, H);
  std::vector<uint8_t>& out = *outArray;
  const PixelRect face = support ? NonZeroBoundsWithin(mask, W, H, *support) : NonZeroBounds(mask, W, H);
  if (face.Empty()) return RgbImage(W, H, outArray);
  const PixelRect softWin = face.Grown(rBroad, W, H);
  const PixelRect liftWin = softWin.Grown(rSoft, W, H);
  const PixelRect lumaWin = liftWin.Grown(rSigma, W, H);

  const std::span<double> L = planes.Doubles(0, n);
  const std::span<double> Lb = planes.Doubles(1, n);
  const std::span<double> lift = planes.Doubles(2, n);
  const std::span<double> softened = planes.Doubles(3, n);
  const std::span<double> scratch = planes.Doubles(4, n);

  ForEachRow(lumaWin.y0, lumaWin.y1, lumaWin.Width(), [&](int32_t y) {
    for (int32_t x = lumaWin.x0; x < lumaWin.x1; ++x) {
      const size_t i = Index(x, y, W);
      L[i] = Luma(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
    }
  });
  GaussianBlur::BlurRect(L, Lb, scratch, W, H, 1, sigma, liftWin);
  ForEachRow(liftWin.y0, liftWin.y1, liftWin.Width(), [&](int32_t y) {
    for (int32_t x = liftWin.x0; x < liftWin.x1; ++x) {
      const size_t i = Index(x, y, W);
      lift[i] = Clamp((L[i] - floor) / ramp, 0.0, 1.0) * std::min(cap, std::max(0.0, Lb[i] - L[i]));
    }
  });
  std::span<double> c = lift;
  if (soft > 0) {
    GaussianBlur::BlurRect(lift, softened, scratch, W, H, 1, soft, softWin);
    c = softened;
  }
  if (broad > 0) {
    const std::span<double> cb = Lb;  // the blurred luma is read no more
    GaussianBlur::BlurRect(c, cb, scratch, W, H, 1, broad, face);
    ForEachRow(face.y0, face.y1, face.Width(), [&](int32_t y) {
      for (int32_t x = face.x0; x < face.x1; ++x) {
        const size_t i = Index(x, y, W);
        c[i] = std::max(0.0, c[i] - cb[i] * broadK);
      }
    });
  }
  ForEachRow(face.y0, face.y1, face.Width(), [&](int32_t y) {
    for (int32_t x = face.x0; x < face.x1; ++x) {
      const size_t i = Index(x, y, W);
      const double add = (static_cast<double>(mask[i]) * amount) * c[i];
      for (size_t k = 0; k < 3; ++k) out[i * 3 + k] = ToByte(p[i * 3 + k] + add);
    }
  });
  return RgbImage(W, H, outArray);
}

RgbImage UnsharpWhole(const RgbImage& img, std::span<const float> mask, double amount, double sigma,
                      const BlurFn& blur) {
  const int32_t W = img.Width();
  const int32_t H = img.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(mask.size(), n, "mask");
  const auto p = img.Bytes();
  const std::vector<double> data(p.begin(), p.end());
  const std::vector<double> B = blur(data, W, H, 3, sigma);
  Require(B.size(), n * 3, "blurred image");
  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const double k = static_cast<double>(mask[i]) * amount;
    for (size_t c = 0; c < 3; ++c) {
      const double v = p[i * 3 + c];
      out[i * 3 + c] = ToByte(v + (v - B[i * 3 + c]) * k);
    }
  }
  return RgbImage(W, H, std::move(out));
}

RgbImage UnsharpConfined(const RgbImage& img, std::span<const float> mask, double amount, double sigma,
                         ScratchPlanes& planes, const PixelRect* support) {
  const int32_t W = img.Width();
  const int32_t H = img.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(mask.size(), n, "mask");
  const int32_t r = GaussianBlur::Radius(sigma);
  const auto p = img.Bytes();
  const auto outArray = CopyRows(p, W, H);
  std::vector<uint8_t>& out = *outArray;
  const PixelRect face = support ? NonZeroBoundsWithin(mask, W, H, *support) : NonZeroBounds(mask, W, H);
  if (face.Empty()) return RgbImage(W, H, outArray);
  const PixelRect reach = face.Grown(r, W, H);

  const std::span<double> in = planes.Doubles(0, n * 3);
  const std::span<double> B = planes.Doubles(1, n * 3);
  const std::span<double> scratch = planes.Doubles(2, n * 3);
  ForEachRow(reach.y0, reach.y1, reach.Width() * 3, [&](int32_t y) {
    for (size_t i = Index(reach.x0, y, W) * 3; i < Index(reach.x1, y, W) * 3; ++i) in[i] = p[i];
  });
  GaussianBlur::BlurRect(in, B, scratch, W, H, 3, sigma, face);
  ForEachRow(face.y0, face.y1, face.Width() * 3, [&](int32_t y) {
    for (int32_t x = face.x0; x < face.x1; ++x) {
      const size_t i = Index(x, y, W);
      const double k = static_cast<double>(mask[i]) * amount;
      for (size_t c = 0; c < 3; ++c) {
        const double v = p[i * 3 + c];
        out[i * 3 + c] = ToByte(v + (v - B[i * 3 + c]) * k);
      }
    }
  });
  return RgbImage(W, H, outArray);
}

BlurFn BackendBlur(DeageComposite::IComputeBackend* compute) {
  return [compute](std::span<const double> d, int32_t w, int32_t h, int32_t ch, double s) {
    return GaussianBlur::Blur(d, w, h, ch, s, compute);
  };
}

std::vector<double> ReferenceBlur(std::span<const double> d, int32_t w, int32_t h, int32_t ch, double s) {
  return GaussianBlur::BlurReference(d, w, h, ch, s);
}

}  // namespace

RgbImage DeageComposite::ApplyFaceWrinkleFill(const RgbImage& img, std::span<const float> mask, double amount,
                                              double sigma, double cap, double floor, double ramp,
                                              double soft, double broad, double broadK,
                                              IComputeBackend* compute, ScratchPlanes* planes,
                                              const PixelRect* maskSupport) {
  if (compute || !Confinable({amount, sigma, cap, floor, ramp, soft, broad, broadK}) || ramp == 0) {
    return WrinkleFillWhole(img, mask, amount, sigma, cap, floor, ramp, soft, broad, broadK,
                            BackendBlur(compute));
  }
  ScratchPlanes local;
  return WrinkleFillConfined(img, mask, amount, sigma, cap, floor, ramp, soft, broad, broadK,
                             planes ? *planes : local, maskSupport);
}

RgbImage DeageComposite::ApplyFaceUnsharp(const RgbImage& img, std::span<const float> mask, double amount,
                                          double sigma, IComputeBackend* compute, ScratchPlanes* planes,
                                          const PixelRect* maskSupport) {
  if (compute || !std::isfinite(amount)) return UnsharpWhole(img, mask, amount, sigma, BackendBlur(compute));
  ScratchPlanes local;
  return UnsharpConfined(img, mask, amount, sigma, planes ? *planes : local, maskSupport);
}

RgbImage DeageComposite::ApplyFaceWrinkleFillReference(const RgbImage& img, std::span<const float> mask,
                                                       double amount, double sigma, double cap, double floor,
                                                       double ramp, double soft, double broad,
                                                       double broadK) {
  return WrinkleFillWhole(img, mask, amount, sigma, cap, floor, ramp, soft, broad, broadK, ReferenceBlur);
}

RgbImage DeageComposite::ApplyFaceUnsharpReference(const RgbImage& img, std::span<const float> mask,
                                                   double amount, double sigma) {
  return UnsharpWhole(img, mask, amount, sigma, ReferenceBlur);
}

}  // namespace Quorvel::Core::Pipeline
