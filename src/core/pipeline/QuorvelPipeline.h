#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/backends/IComputeBackend.h"
#include "core/backends/IInferenceBackend.h"
#include "core/detect/FaceAnchors.h"
#include "core/detect/FaceDetection.h"
#include "core/detect/FaceMeshDecode.h"
#include "core/imaging/PixelRect.h"
#include "core/imaging/RgbImage.h"
#include "core/maths/Affine2D.h"
#include "core/parameters/ParameterBundle.h"
#include "core/pipeline/ComposeState.h"
#include "core/pipeline/DeageState.h"
#include "core/pipeline/DetectionState.h"
#include "core/pipeline/FrameGates.h"
#include "core/pipeline/HairState.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/Relight.h"
#include "core/pipeline/ScratchPlanes.h"
#include "core/pipeline/Stopwatch.h"
#include "core/pipeline/UnderEyeState.h"

namespace Quorvel::Core::Pipeline {

using Backends::IComputeBackend;
using Backends::IInferenceBackend;
using Detect::FaceDetection;
using Imaging::PixelArray;
using Imaging::RgbImage;
using Parameters::ParameterBundle;

using InferencePtr = std::shared_ptr<IInferenceBackend>;
using ComputePtr = std::shared_ptr<IComputeBackend>;
using BiasArray = std::shared_ptr<const std::vector<double>>;

// The per-frame face pipeline. Serves one thread at a time; the backends belong to the holder that
// built it and must outlive it.
class QuorvelPipeline {
 public:
  QuorvelPipeline(InferencePtr detector, InferencePtr detector2, InferencePtr mesh, InferencePtr deage,
                  InferencePtr parsing, InferencePtr hairMatte, InferencePtr seventh, ComputePtr compute);
  // Its stopwatches point at its own clock: a copy or a moved-to pipeline would time against another object.
  QuorvelPipeline(const QuorvelPipeline&) = delete;
  QuorvelPipeline& operator=(const QuorvelPipeline&) = delete;
  QuorvelPipeline(QuorvelPipeline&&) = delete;
  QuorvelPipeline& operator=(QuorvelPipeline&&) = delete;

  // The processed frame; the input itself when nothing changed it. deaged, aligned and bias are a
  // residual triple from an earlier frame, used only when all three are given.
  RgbImage ProcessFrame(const RgbImage& frame, const ParameterBundle& bundle, PixelArray deaged = nullptr,
                        PixelArray aligned = nullptr, BiasArray bias = nullptr);

  double get_DetMs() const { return Average(detMsSum_); }
  double get_BlazeMs() const { return Average(blazeMsSum_); }
  double get_MeshMs() const { return Average(meshMsSum_); }
  double get_ParseMs() const { return Average(parseMsSum_); }
  double get_DeageMs() const { return Average(deageMsSum_); }
  double get_MorphMs() const { return Average(morphMsSum_); }
  double get_RetouchMs() const { return Average(retouchMsSum_); }
  double get_UnderEyeMs() const { return Average(underEyeMsSum_); }
  double get_RelightMs() const { return Average(relightMsSum_); }

  // Read by the timing line and by tests.
  int64_t FrameIndex() const { return frameIndex_; }
  int64_t TimedFrames() const { return timedFrames_; }
  double FrameMsAverage() const { return frameMsAverage_; }
  bool TwoPassSuppressed() const { return twoPassSuppressed_; }
  int32_t MeshHoldCount() const { return meshHoldCount_; }
  const DetectionState& Detection() const { return detection_; }
  const DeageState& Deage() const { return deage_; }
  const UnderEyeState& UnderEye() const { return underEye_; }
  const Morph::FieldEma& MorphField() const { return morphField_; }
  const HairState& Hair() const { return hair_; }
  const Relight::DebagEmaState& EyeStats() const { return debag_; }

  // Split de-ageing. ComputeDeageResidual detects the face and runs the generator: true with the three
  // outputs filled, false with all three null. ComposeDeageResidual composes a frame from such a triple;
  // the input itself when there is no face or the strength is too small.
  bool ComputeDeageResidual(const RgbImage& frame, double younger, PixelArray& deaged, PixelArray& aligned,
                            BiasArray& bias);
  RgbImage ComposeDeageResidual(const RgbImage& frame, double younger, const PixelArray& deaged,
                                const PixelArray& aligned, const BiasArray& bias);

  // De-age stage. Both need a detection with a mesh.
  RgbImage DeageFrame(const RgbImage& input, double younger, const FaceDetection& det);
  RgbImage DeageFrameFromResidual(const RgbImage& input, double younger, const FaceDetection& det,
                                  const PixelArray& deaged, const PixelArray& aligned, const BiasArray& bias);

  // Canonical face space, shared by the de-age and under-eye stages.
  int32_t YoungerDim();
  IrisCentres SmoothDeageIris(const IrisCentres& iris);
  Maths::Affine2D YoungerTransform(double x1, double y1, double x2, double y2);

  // Optional second generator pass.
  double TwoPassBlend(double younger);
  RgbImage MaybeTwoPass(const RgbImage& first, int32_t dim, double younger);

  // Rounds half to even and clamps to 0..255; NaN gives 0.
  // Chunks in parallel on the worker pool.
  static std::vector<uint8_t> FloatToBytes(std::span<const float> values);
  // The same, one element after another on the calling thread.
  static std::vector<uint8_t> FloatToBytesReference(std::span<const float> values);
  double BiasScale();

  // Under-eye stage (needs a detection with a mesh) and the weight of its frame-to-frame average.
  RgbImage ApplyUnderEyeFill(const RgbImage& img, const FaceDetection& det, double amount);
  double UeTMapEmaFactorEffective();

  // Frames for which the last mesh may stand in for a missing one (QUORVEL_DET_HOLD_FRAMES, per process).
  static int32_t DetHoldFrames();

  // De-age compositing: puts the de-aged canonical face (deaged and aligned dim x dim, the canonical mask
  // of dim x dim, the colour bias R, G, B) into the frame through A (frame pixels to canonical pixels) at
  // strength younger, then finishes it. Returns a new W x H image; reads the environment on every call.
  RgbImage ComposeDeage(const RgbImage& frame, const RgbImage& deaged, const RgbImage& aligned, int32_t dim,
                        std::span<const float> mask, std::span<const double> bias, double younger,
                        const Maths::Affine2D& A);
  // GPU finishing of src (W x H x 3) under the canonical mask, confined to the rectangle around the face
  // unless QUORVEL_FINISH_ROI is "0"; src itself when there is nothing to finish.
  static PixelArray DeageFinishRoi(IComputeBackend& compute, const PixelArray& src, int32_t w, int32_t h,
                                   std::span<const float> mask, int32_t dim, const Maths::Affine2D& A,
                                   double amount, double sigma, double cap, double floor, double ramp,
                                   double soft, double broad, double broadK, double sharp, double sharpSigma);
  // A canonical square mask carried into a W x H frame, quantised to multiples of 1/255. With
  // `confineOnBackend` the backend warps only the frame rectangle that the mask's non-zero values can reach
  // (its origin folded into the offsets), and the rest of the frame is 0. `support`, when given, receives a
  // rectangle outside which every value is 0.
  static std::vector<float> WarpMaskToFrame(std::span<const float> mask, const Maths::Affine2D& A, int32_t w,
                                            int32_t h, IComputeBackend* compute = nullptr,
                                            bool confineOnBackend = false,
                                            Imaging::PixelRect* support = nullptr);
  // QUORVEL_FINISH_ROI, once per process.
  static bool FinishRoiEnabled();
  // Compositing settings, each read at its first use and kept for the pipeline's life.
  double DeageGamma();
  double BandBoostK();
  double BandBoostStart();
  double BandBoostSigma();
  double RejFillK();
  double RejFillStart();
  int32_t ComposeMax();

  // Tests drive the frame timing with their own clock.
  void SetClockForTesting(ClockMs clock) { clock_ = std::move(clock); }
  // The detection the stages of the last enabled frame used, after the frame hold (read by tests).
  const FaceDetection& FrameDetection() const { return frameDetection_; }

  // Detection look-ups for the later stages: 478 frame-normalised points (none without a mesh) and the
  // relighting anchors (invalid without a mesh).
  std::optional<std::vector<Detect::MeshPoint>> DetectMeshPoints(const RgbImage& input,
                                                                 const FaceDetection& det);
  Detect::FaceAnchors DetectAnchors(const RgbImage& input, const FaceDetection& det);
  // The hair mask over the whole frame for the detection's first box (512 x 512), kept steady over frames;
  // the skin mask passes through. Empty without a hair-matte model or without a face box.
  HairMaskSet DetectHairMasks(const RgbImage& frame, const FaceDetection& det,
                              std::optional<std::span<const float>> skin, int32_t skinSide);
  // A move of the crop centre, in fractions of the frame, as whole hair-mask pixels (half to even).
  static int32_t HairShift(double delta);

  // One-Euro smoothing of the mesh output in place, one frame per call.
  void SmoothLandmarksOneEuro(std::span<float> values);
  static double OeAlpha(double cutoff);

 private:
  RgbImage ProcessFrameInner(const RgbImage& frame, const ParameterBundle& bundle, const PixelArray& deaged,
                             const PixelArray& aligned, const BiasArray& bias);
  double Average(double sum) const {
    return timedFrames_ > 0 ? sum / static_cast<double>(timedFrames_) : 0.0;
  }

  // Detection stage.
  FaceDetection RunDetection(const RgbImage& input, bool needMesh);
  std::shared_ptr<const std::vector<float>> DetectParsingLogits(const RgbImage& input);

  // Reshaping stage: replaces out and returns true when it ran.
  bool Reshape(const RgbImage& input, RgbImage& out, const ParameterBundle& bundle, const FaceDetection& det,
               const std::optional<std::vector<float>>& neckMask, bool neckGate);

  // De-age stage helpers.
  IrisCentres SmoothedIris(const FaceDetection& det);
  Maths::Affine2D AlignFromDetection(const FaceDetection& det);
  struct GeneratorResult {
    RgbImage deaged;
    RgbImage aligned;
  };
  GeneratorResult RunGenerator(const RgbImage& frame, const Maths::Affine2D& A, int32_t dim, double younger);

  // Backends, never replaced.
  InferencePtr detector_, detector2_, mesh_, deage_model_, parsing_, hairMatte_, seventh_;
  ComputePtr compute_;

  ClockMs clock_ = SteadyClockMs;
  Stopwatch stageClock_{&clock_};
  Stopwatch frameClock_{&clock_};

  int64_t frameIndex_ = 0;
  int64_t timedFrames_ = 0;
  double detMsSum_ = 0, parseMsSum_ = 0, deageMsSum_ = 0, morphMsSum_ = 0, retouchMsSum_ = 0,
         underEyeMsSum_ = 0, relightMsSum_ = 0, blazeMsSum_ = 0, meshMsSum_ = 0;
  double frameMsAverage_ = -1;
  double twoPassDropMs_ = -2;
  double twoPassRestoreMs_ = -2;
  bool twoPassSuppressed_ = false;
  double frameSharpness_ = 0;
  double frameSmoothness_ = 0;
  FaceDetection frameHold_;
  int32_t meshHoldCount_ = 0;
  FaceDetection frameDetection_;

  DetectionState detection_{&clock_};
  DeageState deage_;
  ComposeState compose_;
  UnderEyeState underEye_;
  // Working planes of the processor passes, kept between frames.
  ScratchPlanes planes_;
  Morph::FieldEma morphField_{0.25};
  int32_t hairCadence_ = 1;
  HairState hair_;
  Relight::DebagEmaState debag_;
};

}  // namespace Quorvel::Core::Pipeline
