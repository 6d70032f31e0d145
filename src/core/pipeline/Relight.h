#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/backends/IComputeBackend.h"
#include "core/detect/FaceAnchors.h"
#include "core/imaging/RgbImage.h"
#include "core/parameters/ParameterBundle.h"

namespace Quorvel::Core::Pipeline {

// The last stage of the frame: under-eye retone, fold softening, eye brightening and teeth whitening
// around the face anchors, the colour grade (warmth and relight), and hair tone and colour inside the
// hair mask, in one pass over the frame. Colours are (r, g, b) in 0..1.
class Relight {
 public:
  using Rgb = std::array<double, 3>;
  using Mask = std::optional<std::span<const float>>;

  // Entries of the GPU parameter array.
  static constexpr size_t kParameterCount = 78;
  // Per eye: under-eye mean hue, saturation, value; cheek mean hue, saturation, value; cheek mean R, G, B.
  static constexpr size_t kEyeStatCount = 9;
  using EyeStats = std::array<double, kEyeStatCount>;

  // Eye statistics averaged over frames; owned by one pipeline, which clears it when the under-eye
  // treatment stops.
  class DebagEmaState {
   public:
    std::optional<std::vector<double>> IrisBStats;
    std::optional<std::vector<double>> IrisAStats;
    void Clear() {
      IrisBStats.reset();
      IrisAStats.reset();
    }
  };

  struct Gates {
    bool face = false;   // valid anchors and a face slider above 0
    bool grade = false;  // warmth or relight away from 0.5 (NaN included)
    bool hair = false;   // hair tone or colour above 0, with a hair mask
    bool Any() const { return face || grade || hair; }
  };
  static Gates GatesFor(const Detect::FaceAnchors& anchors, const Parameters::ParameterBundle& bundle,
                        bool hasHairMask);

  struct EyeStatistics {
    EyeStats B{};
    EyeStats A{};
  };
  // The statistics of the under-eye and cheek regions of both eyes, unaveraged.
  static EyeStatistics Statistics(const Imaging::RgbImage& image, const Detect::FaceAnchors& anchors);

  // A new image. Masks are square and frame-normalised, of side hairDim and skinDim. With a backend the
  // per-pixel work runs there; state, when given, averages the eye statistics over frames.
  static Imaging::RgbImage Apply(const Imaging::RgbImage& image, const Detect::FaceAnchors& anchors,
                                 const Parameters::ParameterBundle& bundle, Mask hair, int32_t hairDim,
                                 Mask skin, int32_t skinDim, Backends::IComputeBackend* compute,
                                 DebagEmaState* state);

  // The 78 parameters of the GPU path, in their fixed order.
  static std::vector<float> GpuParameters(const Imaging::RgbImage& image, const Detect::FaceAnchors& anchors,
                                          const Parameters::ParameterBundle& bundle, const Gates& gates,
                                          int32_t hairDim, int32_t skinDim, bool hasSkin,
                                          const EyeStatistics& stats);
  // The per-pixel work on the processor, with gates and (possibly averaged) statistics already settled.
  // Rows run in parallel; away from the face regions and the hair mask a pixel takes only the grade,
  // looked up per channel.
  static Imaging::RgbImage ApplyOnProcessor(const Imaging::RgbImage& image,
                                            const Detect::FaceAnchors& anchors,
                                            const Parameters::ParameterBundle& bundle, const Gates& gates,
                                            Mask hair, int32_t hairDim, Mask skin, int32_t skinDim,
                                            const EyeStatistics& stats);
  // ApplyOnProcessor as the plain loop over every pixel on the calling thread: the reference.
  static Imaging::RgbImage ApplyOnProcessorReference(const Imaging::RgbImage& image,
                                                     const Detect::FaceAnchors& anchors,
                                                     const Parameters::ParameterBundle& bundle,
                                                     const Gates& gates, Mask hair, int32_t hairDim,
                                                     Mask skin, int32_t skinDim, const EyeStatistics& stats);

  // The hair tone and colour of one pixel for hair mask value hm and skin mask value sk (0 without a skin
  // mask); the colour unchanged when neither weight exceeds 0.003.
  static Rgb HairPixel(const Rgb& c, double hm, double sk, const Parameters::ParameterBundle& bundle);

  static Rgb UnderEyeRetone(double r, double g, double b, double k, double ueS, double ueV, double ckS,
                            double ckV, double ckR, double ckG, double ckB);
  static Rgb RegionMeanHsv(const Imaging::RgbImage& image, double cx, double cy, double rx, double ry);
  static std::array<double, 6> RegionMeanHsvRgb(const Imaging::RgbImage& image, double cx, double cy,
                                                double rx, double ry);
  static Rgb Rgb2Hsv(double r, double g, double b);
  static Rgb Hsv2Rgb(double h, double s, double v);
  static double SmoothStep(double edge0, double edge1, double x);
  static double Luma(const Rgb& c);
  // Bilinear at (u*W - 0.5, v*H - 0.5), taps clamped into the image, each tap byte/255.
  static Rgb SampleUv(const Imaging::RgbImage& image, double u, double v);
  static double SampleMaskUv(std::span<const float> mask, int32_t side, double u, double v);
  // Weight of the current frame in the statistics average: QUORVEL_DEBAG_EMA clamped to [0, 1], else 0.1;
  // read once per process.
  static double DebagAlpha();
};

}  // namespace Quorvel::Core::Pipeline
