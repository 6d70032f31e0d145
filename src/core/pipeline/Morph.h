#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/backends/IComputeBackend.h"
#include "core/imaging/PixelRect.h"
#include "core/imaging/RgbImage.h"
#include "core/pipeline/MorphOffsets.h"
#include "core/pipeline/ScratchPlanes.h"

namespace Quorvel::Core::Pipeline {

struct MorphRows;

// Face reshaping of a frame: the per-point offsets spread over the mesh triangles into a displacement field
// at half the frame's resolution (cell (k, j) holds dx, dy at (j*gw + k)*2 and stands for the frame point
// ((k + 0.5)/gw, (j + 0.5)/gh)), optionally a neck lift below the chin, smoothed over time and space, and
// the frame resampled backwards through it.
class Morph {
 public:
  // Running average of the field across frames; restarts from the new field when its width or height
  // changes (a turned frame has as many cells, laid out differently).
  class FieldEma {
   public:
    explicit FieldEma(double blendWeight) : BlendWeight(blendWeight) {}
    // The updated running field (State itself) for a gw x gh field; the caller must not write into it.
    // Elements run in parallel.
    const std::vector<double>& Smooth(std::span<const double> field, int32_t gw, int32_t gh);
    // Smooth one element after another on the calling thread: the reference.
    const std::vector<double>& SmoothReference(std::span<const double> field, int32_t gw, int32_t gh);
    // Smooth on the cells of `cells` only, for a gw x gh field whose State holds +0 outside them wherever
    // field does too (the caller's to know); elsewhere State keeps what it holds, which is what Smooth
    // would give there. Without a State of the field's size it restarts from the whole field as Smooth.
    const std::vector<double>& SmoothCells(std::span<const double> field, int32_t gw, int32_t gh,
                                           Imaging::PixelRect cells);
    // Whether State is a running gw x gh field that the next one of that size blends into.
    bool Holds(int32_t gw, int32_t gh) const;
    void Reset() {
      State.reset();
      Width = Height = 0;
    }

    std::optional<std::vector<double>> State;
    int32_t Width = 0;  // the size of the field in State
    int32_t Height = 0;
    double BlendWeight;

   private:
    const std::vector<double>& Restart(std::span<const double> field, int32_t gw, int32_t gh);
  };

  // The neck lift: below chinY, where the neck mask reaches threshold, the field is pulled towards
  // centreX and lifted, fading out over rampLength.
  struct NeckParams {
    double ChinY = 0;
    double CentreX = 0;
    double Lift = 0;
    double Pull = 0;
    double RampLength = 0;
    double Threshold = 0;
  };

  // Field size for a frame: half the frame, truncated, at least one cell each way.
  static int32_t FieldSide(int32_t frameSide) { return frameSide / 2 > 1 ? frameSide / 2 : 1; }

  // Without a backend the field is blurred and the frame resampled only where the field can move a
  // pixel; planes, when given, are kept from call to call.
  static Imaging::RgbImage Apply(const Imaging::RgbImage& image, std::span<const MeshPoint> points,
                                 std::span<const MorphOffset> offsets, std::span<const uint16_t> triangles,
                                 Backends::IComputeBackend* compute, FieldEma* ema,
                                 ScratchPlanes* planes = nullptr);
  // The same with the neck lift added to the field before smoothing; mask is n x n over the whole frame.
  static Imaging::RgbImage Apply(const Imaging::RgbImage& image, std::span<const MeshPoint> points,
                                 std::span<const MorphOffset> offsets, std::span<const uint16_t> triangles,
                                 std::span<const float> neckMask, int32_t n, const NeckParams& neck,
                                 Backends::IComputeBackend* compute, FieldEma* ema,
                                 ScratchPlanes* planes = nullptr);
  // Apply with the neck lift and without a backend as plain whole-frame loops on the calling thread: the
  // reference the fast path is held to.
  static Imaging::RgbImage ApplyReference(const Imaging::RgbImage& image, std::span<const MeshPoint> points,
                                          std::span<const MorphOffset> offsets,
                                          std::span<const uint16_t> triangles,
                                          std::span<const float> neckMask, int32_t n, const NeckParams& neck,
                                          FieldEma* ema);

  // Barycentric interpolation of the offsets over each triangle; a cell keeps the last triangle that
  // covers its centre, cells outside every triangle stay 0.
  static std::vector<double> Rasterise(std::span<const MeshPoint> points,
                                       std::span<const MorphOffset> offsets,
                                       std::span<const uint16_t> triangles, int32_t gw, int32_t gh);
  // Rasterise with the given twin of the cells' loop (the processor must run it).
  static std::vector<double> RasteriseWith(const MorphRows& rows, std::span<const MeshPoint> points,
                                           std::span<const MorphOffset> offsets,
                                           std::span<const uint16_t> triangles, int32_t gw, int32_t gh);
  // The same, one triangle after another over all its rows: the plain form the parallel one must equal.
  static std::vector<double> RasteriseReference(std::span<const MeshPoint> points,
                                                std::span<const MorphOffset> offsets,
                                                std::span<const uint16_t> triangles, int32_t gw, int32_t gh);
  // Field rows in parallel, only the cells that can reach the threshold sampled.
  static void AddNeckDisplacement(std::span<double> field, int32_t gw, int32_t gh,
                                  std::span<const float> mask, int32_t n, double chinY, double centreX,
                                  double lift, double pull, double rampLength, double threshold);
  // The same as the plain loop over every cell on the calling thread: the reference.
  static void AddNeckDisplacementReference(std::span<double> field, int32_t gw, int32_t gh,
                                           std::span<const float> mask, int32_t n, double chinY,
                                           double centreX, double lift, double pull, double rampLength,
                                           double threshold);

  // Backward warp: output pixel (x, y) takes the source at its own position minus the field's displacement,
  // so content moves by +(dx, dy). With a backend the warp runs there; without one, rows run in parallel
  // and pixels whose field taps are all 0 keep their input bytes, as the resampling gives them.
  static Imaging::RgbImage Warp(const Imaging::RgbImage& image, std::span<const double> field, int32_t gw,
                                int32_t gh, Backends::IComputeBackend* compute);
  // Warp without a backend on the pixels of `window` only, rows in parallel; every other pixel keeps its
  // input bytes. The caller vouches that the field is 0 at every tap of a pixel outside the window.
  static Imaging::RgbImage WarpWindow(const Imaging::RgbImage& image, std::span<const double> field,
                                      int32_t gw, int32_t gh, Imaging::PixelRect window);
  // WarpWindow with the given twin of the per-row loop (the processor must run it).
  static Imaging::RgbImage WarpWindowWith(const MorphRows& rows, const Imaging::RgbImage& image,
                                          std::span<const double> field, int32_t gw, int32_t gh,
                                          Imaging::PixelRect window);
  // Warp without a backend over the whole frame, one pixel after another: the reference.
  static Imaging::RgbImage WarpReference(const Imaging::RgbImage& image, std::span<const double> field,
                                         int32_t gw, int32_t gh);

  // Bilinear samplers: taps clamped into the grid, fractions left unclamped. The field and the mask are
  // addressed by normalised (u, v), the image by pixel coordinates.
  static std::array<double, 2> SampleField(std::span<const double> field, int32_t gw, int32_t gh, double u,
                                           double v);
  static std::array<double, 3> SampleRgb(const Imaging::RgbImage& image, double x, double y);
  static double SampleMask(std::span<const float> mask, int32_t n, double u, double v);
};

}  // namespace Quorvel::Core::Pipeline
