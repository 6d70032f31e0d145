#pragma once
#include <cstdint>
#include <span>

#include "core/backends/IComputeBackend.h"
#include "core/imaging/PixelRect.h"
#include "core/imaging/RgbImage.h"
#include "core/maths/Affine2D.h"

namespace Quorvel::Core::Imaging {

// Clamped bilinear resampling of RGB images. Sample, ToCanonical and ToFrame address pixel (x, y) at the
// real point (x, y); CropResize aligns pixel centres. Every operation with a backend argument runs on the
// GPU when one is given.
class Warp {
 public:
  // Writes the R, G, B bytes of the bilinear sample at (x, y), clamped into the image, at
  // dest[start..start+2].
  static void Sample(const RgbImage& image, double x, double y, std::span<uint8_t> dest, int32_t start);

  // Output pixel (x, y) samples the image at (a*x + b*y + tx, c*x + d*y + ty).
  static RgbImage GpuWarp(const RgbImage& image, int32_t outW, int32_t outH, double a, double b, double c,
                          double d, double tx, double ty, Backends::IComputeBackend& compute);

  // frameToCanonical maps frame pixels to canonical pixels in both directions' calls.
  static RgbImage ToCanonical(const RgbImage& frame, const Maths::Affine2D& frameToCanonical, int32_t size,
                              Backends::IComputeBackend* compute = nullptr);
  static RgbImage ToFrame(const RgbImage& canonical, const Maths::Affine2D& frameToCanonical, int32_t width,
                          int32_t height, Backends::IComputeBackend* compute = nullptr);

  // ToFrame's pixels on rect (processor path, rows in parallel); every pixel outside rect is 0. For callers
  // whose result is confined by a mask that is 0 outside rect.
  static RgbImage ToFrameWithin(const RgbImage& canonical, const Maths::Affine2D& frameToCanonical,
                                int32_t width, int32_t height, PixelRect rect);

  // A rectangle of the width x height frame that holds every pixel whose canonical point (through
  // frameToCanonical) lies in the box [u0, u1] x [v0, v1], with a margin for rounding; the whole frame
  // when the transform is too extreme to bound that way.
  static PixelRect FrameBoundsOf(const Maths::Affine2D& frameToCanonical, double u0, double v0, double u1,
                                 double v1, int32_t width, int32_t height);

  // The box (x0, y0)-(x1, y1) in image pixels resized to size x size, output pixel centres spread evenly
  // over the box and box edges on pixel edges.
  static RgbImage CropResize(const RgbImage& image, double x0, double y0, double x1, double y1, int32_t size,
                             Backends::IComputeBackend* compute = nullptr);
  // The processor path of CropResize written as one Sample per output pixel; CropResize's own processor
  // path must give the same bytes.
  static RgbImage CropResizeReference(const RgbImage& image, double x0, double y0, double x1, double y1,
                                      int32_t size);
};

}  // namespace Quorvel::Core::Imaging
