/*
 * Turns a frame into its de-aged version: the smoothed iris centres of a face-mesh detection give
 * an affine map onto a canonical square face of YoungerDim pixels. The de-age model runs on that
 * crop, and ComposeDeage places the result back into the frame using a running colour bias and a
 * face mask. Settings are read once on first use and held in deage_, together with the iris
 * filters, the bias average and the last generated pixels. DeageFrame does everything in one call.
 * ComputeDeageResidual and ComposeDeageResidual split generation from composition; each detects
 * again and advances frameIndex_, which keeps iris smoothing to one step per frame.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/detect/FaceMeshDecode.h"
#include "core/errors/Exceptions.h"
#include "core/imaging/Warp.h"
#include "core/maths/FaceAlign.h"
#include "core/parallel/WorkerPool.h"
#include "core/parameters/Settings.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "platform/files/PrivateFile.h"

namespace Quorvel::Core::Pipeline {

using CompositeMath::ToByte;
using Imaging::Warp;
using Maths::Affine2D;
using Parameters::Settings;

namespace {

// Iris targets of the canonical face for dim 256; other sizes scale them by dim / 256.
constexpr double kLeftTargetX = 96.49069, kLeftTargetY = 119.97354;
constexpr double kRightTargetX = 159.451385, kRightTargetY = 120.0968;

// Iris smoothing: minimum cutoff, speed coefficient, derivative cutoff; one frame per step.
constexpr float kIrisMinCutoff = 0.12f, kIrisBeta = 0.04f, kIrisDCutoff = 1.0f;

// Owner-only, never through a planted link; a failed write fails the frame.
void WriteDump(const std::string& path, const RgbImage& image) {
  // A failed write reaches here as the standard library's system_error and is rethrown as the
  // pipeline's SystemError, so callers catch a single error type.
  const auto bytes = image.Bytes();
  try {
    Platform::WritePrivateFile(path,
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::system_error& e) {
    throw SystemError(e.what());
  }
}

}  // namespace

// Zero marks an unread setting: the first call reads QUORVEL_YOUNGER_DIM (default 256, must be
// positive), and later calls reuse the stored value.
int32_t QuorvelPipeline::YoungerDim() {
  if (deage_.dim == 0)
    deage_.dim = Settings::Integer("QUORVEL_YOUNGER_DIM", 256, [](int32_t v) { return v > 0; });
  return deage_.dim;
}

// Steps each of the two iris filters at most once per frameIndex_, so several alignments in one
// frame share one filter state. A second call in the same frame returns the cached result even if
// its input differs. The filters are created lazily with the constants above, and every step uses
// a time step of one.
IrisCentres QuorvelPipeline::SmoothDeageIris(const IrisCentres& iris) {
  if (deage_.irisFrame == frameIndex_) return deage_.irisCache;
  if (!deage_.irisFilterA) deage_.irisFilterA.emplace(kIrisMinCutoff, kIrisBeta, kIrisDCutoff);
  if (!deage_.irisFilterB) deage_.irisFilterB.emplace(kIrisMinCutoff, kIrisBeta, kIrisDCutoff);
  const auto [ax, ay] =
      deage_.irisFilterA->Filter(static_cast<float>(iris.x1), static_cast<float>(iris.y1), 1.0f);
  const auto [bx, by] =
      deage_.irisFilterB->Filter(static_cast<float>(iris.x2), static_cast<float>(iris.y2), 1.0f);
  deage_.irisCache = {ax, ay, bx, by};
  deage_.irisFrame = frameIndex_;
  return deage_.irisCache;
}

Affine2D QuorvelPipeline::YoungerTransform(double x1, double y1, double x2, double y2) {
  // 0.00390625 is 1/256, so the iris targets scale with dim; with dim 512 the left target becomes
  // (192.98, 239.95).
  const double s = YoungerDim() * 0.00390625;
  const Affine2D A = Maths::FaceAlign::CanonicalTransform(
      x1, y1, x2, y2, {kLeftTargetX * s, kLeftTargetY * s}, {kRightTargetX * s, kRightTargetY * s});
  // Coincident centres (a blank mesh) or non-finite ones leave no usable alignment; every later step
  // would sample at undefined coordinates.
  const double det = A.a0 * A.a3 - A.a1 * A.a2;
  if (!std::isfinite(A.a0) || !std::isfinite(A.a1) || !std::isfinite(A.a2) || !std::isfinite(A.a3) ||
      !std::isfinite(A.a4) || !std::isfinite(A.a5) || det == 0) {
    throw InvalidOperationError("face alignment failed: the iris centres coincide or are not finite");
  }
  return A;
}

// Gives the same bytes as FloatToBytesReference, converting each value through ToByte, with the
// work split into chunks of 32768 elements.
std::vector<uint8_t> QuorvelPipeline::FloatToBytes(std::span<const float> values) {
  std::vector<uint8_t> out(values.size());
  // Elements are independent; chunks run in parallel.
  Parallel::ParallelFor(static_cast<int64_t>(values.size()), int64_t{1} << 15, [&](int64_t b, int64_t e) {
    for (auto i = static_cast<size_t>(b); i < static_cast<size_t>(e); ++i) {
      out[i] = ToByte(static_cast<double>(values[i]));
    }
  });
  return out;
}

// Sequential twin of FloatToBytes with the same per-element ToByte conversion.
std::vector<uint8_t> QuorvelPipeline::FloatToBytesReference(std::span<const float> values) {
  std::vector<uint8_t> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) out[i] = ToByte(static_cast<double>(values[i]));
  return out;
}

double QuorvelPipeline::BiasScale() {
  // A negative value marks an unread setting; QUORVEL_DEAGE_BIAS defaults to 1, must be
  // non-negative, and multiplies every bias term in DeageFrame.
  if (deage_.biasScale < 0)
    deage_.biasScale = Settings::Real("QUORVEL_DEAGE_BIAS", 1.0, [](double v) { return v >= 0; });
  return deage_.biasScale;
}

double QuorvelPipeline::TwoPassBlend(double younger) {
  // Reads the two-pass settings once. The pass is on only when QUORVEL_DEAGE_TWOPASS is exactly
  // "1", and the maximum is capped at 1.
  if (!deage_.twoPassLoaded) {
    deage_.twoPassLoaded = true;
    deage_.twoPassOn = Settings::Get("QUORVEL_DEAGE_TWOPASS") == "1";
    deage_.twoPassStart =
        Settings::Real("QUORVEL_DEAGE_TWOPASS_START", 0.6, [](double v) { return v >= 0 && v < 1; });
    deage_.twoPassMax =
        std::min(Settings::Real("QUORVEL_DEAGE_TWOPASS_MAX", 1.0, [](double v) { return v >= 0; }), 1.0);
  }
  if (!deage_.twoPassOn || twoPassSuppressed_) return 0;
  // Ramps linearly from start up to 1. With start 0.6 and younger 0.8, r = 0.2 / 0.4 = 0.5, giving
  // a blend of 0.5 at max 1. A younger value below start clamps to 0, and one above 1 clamps to
  // max. The 1e-9 floor keeps the divisor positive.
  const double r = (younger - deage_.twoPassStart) / std::max(1 - deage_.twoPassStart, 1e-9);
  // A strength that is not a number runs no second pass.
  if (std::isnan(r)) return 0;
  return std::clamp(r, 0.0, 1.0) * deage_.twoPassMax;
}

RgbImage QuorvelPipeline::MaybeTwoPass(const RgbImage& first, int32_t dim, double younger) {
  const double blend = TwoPassBlend(younger);
  // A zero or negligible blend skips the second model run entirely.
  if (!(blend > 1e-9)) return first;
  // The second pass feeds the first pass's output back through the de-age model.
  const RgbImage second(dim, dim, FloatToBytes(deage_model_->RunRgb(first.Bytes(), dim, dim).Data()));
  const auto a = first.Bytes();
  const auto b = second.Bytes();
  if (a.size() != b.size()) {
    throw ArgumentError(std::to_string(dim) + "x" + std::to_string(dim) +
                        "x3 != " + std::to_string(a.size()));
  }
  std::vector<uint8_t> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    const int diff = static_cast<int>(b[i]) - static_cast<int>(a[i]);
    // Moves each byte the blend fraction toward the second pass: a=100, b=140 and blend 0.5 give
    // 120.
    out[i] = ToByte(a[i] + diff * blend);
  }
  return RgbImage(dim, dim, std::move(out));
}

IrisCentres QuorvelPipeline::SmoothedIris(const FaceDetection& det) {
  if (!det.HasMesh()) throw ArgumentError("the detection holds no face mesh");
  // Decoded with a fixed size of 256, matching the mesh model input that RunDetection uses.
  const auto iris = Detect::FaceMeshDecode::Iris(*det.Mesh, 256, det.MeshRoi);
  return SmoothDeageIris({iris.A.X, iris.A.Y, iris.B.X, iris.B.Y});
}

Affine2D QuorvelPipeline::AlignFromDetection(const FaceDetection& det) {
  const IrisCentres c = SmoothedIris(det);
  return YoungerTransform(c.x1, c.y1, c.x2, c.y2);
}

QuorvelPipeline::GeneratorResult QuorvelPipeline::RunGenerator(const RgbImage& frame, const Affine2D& A,
                                                               int32_t dim, double younger) {
  if (!deage_model_) throw InvalidOperationError("the de-age model is missing");
  // The aligned crop is both the model input and the reference that the bias is measured against.
  RgbImage aligned = Warp::ToCanonical(frame, A, dim, compute_.get());
  // The generator answers on the 0..255 scale already.
  const RgbImage raw(dim, dim, FloatToBytes(deage_model_->RunRgb(aligned.Bytes(), dim, dim).Data()));
  RgbImage deaged = MaybeTwoPass(raw, dim, younger);

  const std::vector<double> b = DeageComposite::Bias(deaged, aligned, dim);
  const auto& avg = deage_.biasAverage;
  // Keeps an exponential average of the bias with weight 0.2 on the newest frame: an old value of
  // 10 and a new one of 20 give 12. A missing average, or one of a different length, restarts from
  // this frame's bias.
  if (!avg || avg->size() != b.size()) {
    deage_.biasAverage = std::make_shared<const std::vector<double>>(b);
  } else {
    std::vector<double> next(*avg);
    for (size_t i = 0; i < next.size(); ++i) next[i] = 0.2 * b[i] + 0.8 * next[i];
    deage_.biasAverage = std::make_shared<const std::vector<double>>(std::move(next));
  }
  return {std::move(deaged), std::move(aligned)};
}

RgbImage QuorvelPipeline::DeageFrame(const RgbImage& input, double younger, const FaceDetection& det) {
  const Affine2D A = AlignFromDetection(det);
  if (deage_.deageCadence == 0) {
    deage_.deageCadence = Settings::Integer("QUORVEL_DEAGE_CADENCE", 1, [](int32_t v) { return v > 0; });
  }
  const int32_t dim = YoungerDim();
  // n is the count before this call, so the first call (n 0) always generates. With cadence 3,
  // calls 0, 3 and 6 run the model and the others reuse the cached pair. Any missing cache forces
  // a run regardless of the cadence.
  const int64_t n = deage_.deageCallCount++;

  const bool run =
      !deage_.cachedDeaged || !deage_.cachedAligned || !deage_.biasAverage || n % deage_.deageCadence == 0;
  std::optional<GeneratorResult> pair;
  if (run) {
    ++deage_.deageInferCount;
    pair = RunGenerator(input, A, dim, younger);
    deage_.cachedDeaged = pair->deaged.Pixels();
    deage_.cachedAligned = pair->aligned.Pixels();
  } else {
    // The last generated pair, placed with this frame's transform.
    pair = GeneratorResult{RgbImage(dim, dim, deage_.cachedDeaged), RgbImage(dim, dim, deage_.cachedAligned)};
  }

  // When QUORVEL_DEAGE_DUMP names a prefix, both canonical images are written raw on every call,
  // including frames that reuse the cached pair.
  const auto prefix = Settings::Get("QUORVEL_DEAGE_DUMP");
  if (prefix && !prefix->empty()) {
    WriteDump(*prefix + ".aligned.raw", pair->aligned);
    WriteDump(*prefix + ".deaged.raw", pair->deaged);
  }

  // Works on a copy, so scaling leaves the stored average untouched for the next update.
  std::vector<double> bias(*deage_.biasAverage);
  const double scale = BiasScale();
  if (scale != 1.0) {
    for (double& v : bias) v *= scale;
  }
  return ComposeDeage(input, pair->deaged, pair->aligned, dim, *DeageComposite::FaceMask(dim), bias, younger,
                      A);
}

// Generates without composing. The outputs are cleared first, so a false return (younger at most
// 0.001, or no mesh) leaves them empty. On success they hold the canonical pixels and a copy of
// the bias average for DeageFrameFromResidual. Unlike DeageFrame, it ignores the cadence and runs
// the model on every call.
bool QuorvelPipeline::ComputeDeageResidual(const RgbImage& frame, double younger, PixelArray& deaged,
                                           PixelArray& aligned, BiasArray& bias) {
  ++frameIndex_;
  deaged.reset();
  aligned.reset();
  bias.reset();
  if (younger <= 0.001) return false;
  const FaceDetection det = RunDetection(frame, true);
  if (!det.HasMesh()) return false;

  const Affine2D A = AlignFromDetection(det);
  const int32_t dim = YoungerDim();
  GeneratorResult g = RunGenerator(frame, A, dim, younger);
  deaged = g.deaged.Pixels();
  aligned = g.aligned.Pixels();
  bias = std::make_shared<const std::vector<double>>(*deage_.biasAverage);
  return true;
}

// Composes earlier generator output with the alignment from this detection, so the de-aged face is
// placed where the face is now. The pixel arrays are read as dim x dim images, and the bias is
// checked only after alignment.
RgbImage QuorvelPipeline::DeageFrameFromResidual(const RgbImage& input, double younger,
                                                 const FaceDetection& det, const PixelArray& deaged,
                                                 const PixelArray& aligned, const BiasArray& bias) {
  const int32_t dim = YoungerDim();
  const Affine2D A = AlignFromDetection(det);
  const RgbImage deagedImage(dim, dim, deaged);
  const RgbImage alignedImage(dim, dim, aligned);
  if (!bias) throw ArgumentError("bias");
  return ComposeDeage(input, deagedImage, alignedImage, dim, *DeageComposite::FaceMask(dim), *bias, younger,
                      A);
}

// Composition half of the split: advances frameIndex_ and detects again, returning the frame
// unchanged below the strength threshold or when there is no mesh.
RgbImage QuorvelPipeline::ComposeDeageResidual(const RgbImage& frame, double younger,
                                               const PixelArray& deaged, const PixelArray& aligned,
                                               const BiasArray& bias) {
  ++frameIndex_;
  if (younger <= 0.001) return frame;
  const FaceDetection det = RunDetection(frame, true);
  if (!det.HasMesh()) return frame;
  return DeageFrameFromResidual(frame, younger, det, deaged, aligned, bias);
}

}  // namespace Quorvel::Core::Pipeline
