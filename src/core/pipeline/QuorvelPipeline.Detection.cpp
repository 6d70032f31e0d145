/*
 * Finds one face per frame and its landmark mesh. A box detector runs on a square search crop
 * every boxCadence calls, and the first decoded box is mapped back to image-normalised coordinates
 * and sets the next search square. The mesh model then runs on a region around that box. Mesh
 * values pass through a per-value smoothing filter whose cutoff rises with speed, with its state
 * held in detection_. After detector misses, the last full detection is reused for a limited
 * number of calls, and the remaining helpers decode points, anchors and parsing logits.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "core/detect/BlazeFace.h"
#include "core/detect/FaceMeshDecode.h"
#include "core/detect/LandmarkData.h"
#include "core/errors/Exceptions.h"
#include "core/imaging/Warp.h"
#include "core/parameters/Settings.h"
#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::Core::Pipeline {

using Detect::BlazeFace;
using Detect::FaceBox;
using Detect::FaceMeshDecode;
using Detect::MeshRect;
using Imaging::Warp;
using Parameters::Settings;

namespace {

constexpr int32_t kDetectorInput = BlazeFace::kInputSize;
constexpr int32_t kMeshInput = 256;
constexpr int32_t kParsingInput = 256;
constexpr double kScoreThreshold = 0.5;
constexpr double kIouThreshold = 0.3;
// The next search square is this many times the longer side of the found box.
constexpr double kSearchScale = 1.8;
// Number of consecutive detector misses that still return the held detection.
constexpr int32_t kMissHold = 14;

// Throws KeyNotFoundError rather than returning an empty vector when a named output is absent.
const std::vector<float>& Output(const std::map<std::string, Backends::Tensor>& outputs,
                                 const std::string& name) {
  const auto it = outputs.find(name);
  if (it == outputs.end()) throw KeyNotFoundError("detector output \"" + name + "\" is missing");
  return it->second.Data();
}

bool Finite(const FaceBox& b) {
  return std::isfinite(b.XMin) && std::isfinite(b.YMin) && std::isfinite(b.XMax) && std::isfinite(b.YMax);
}

}  // namespace

FaceDetection QuorvelPipeline::RunDetection(const RgbImage& input, bool needMesh) {
  DetectionState& s = detection_;
  const double W = input.Width(), H = input.Height();

  if (s.boxCadence == 0) {
    s.boxCadence = Settings::Integer("QUORVEL_DET_BOX_CADENCE", 2, [](int32_t v) { return v > 0; });
  }
  // detectorCalls is read before it is incremented. With the default cadence 2, calls 0, 2 and 4
  // run the detector and odd calls reuse lastBoxes. A cleared lastBoxes forces the next call to
  // run.
  const bool run = !s.lastBoxes || s.detectorCalls % s.boxCadence == 0;
  ++s.detectorCalls;

  std::shared_ptr<const std::vector<FaceBox>> boxes = s.lastBoxes;
  if (run) {
    s.modelClock.Restart();
    ++s.detectorRuns;
    double x, y, side;
    // Without a previous box, the search is the centred square of the shorter side: a 640x480
    // frame gives side 480 at x 80, y 0.
    if (s.searchSquare.valid) {
      x = s.searchSquare.x, y = s.searchSquare.y, side = s.searchSquare.side;
    } else {
      side = std::min(W, H);
      x = (W - side) * 0.5;
      y = (H - side) * 0.5;
    }
    const RgbImage crop = Warp::CropResize(input, x, y, x + side, y + side, kDetectorInput, compute_.get());
    // Checked only where the model is needed: the call and run counts and the cadence stay as they are.
    if (!detector_) throw InvalidOperationError("the face detector model is missing");
    // Not a static: a de-ageing worker left running detects faces while the process exits.
    const std::string names[] = {"regressors", "classificators"};
    const auto outputs = detector_->RunRgbMulti(crop.Bytes(), kDetectorInput, kDetectorInput, names);
    const std::vector<float>& regressors = Output(outputs, names[0]);
    const std::vector<float>& classificators = Output(outputs, names[1]);
    const std::vector<FaceBox> found =
        BlazeFace::Decode(regressors, classificators, s.anchors, kScoreThreshold, kIouThreshold);

    if (found.empty()) {
      s.searchSquare = {};
      s.lastBoxes.reset();
      // A miss clears the search square and cached boxes, so the next call searches the centred
      // square again. The held detection, mesh included, is returned for up to 14 misses, which
      // are counted until the next successful mesh.
      if (s.heldDetection && s.detectorMisses < kMissHold) {
        ++s.detectorMisses;
        return *s.heldDetection;
      }
      return FaceDetection::Empty();
    }

    const FaceBox& b = found[0];
    // Maps crop-normalised coordinates to image-normalised ones: with side 480, x 80 and W 640, an
    // XMin of 0.25 becomes (120 + 80) / 640 = 0.3125.
    const FaceBox box{(b.YMin * side + y) / H, (b.XMin * side + x) / W, (b.YMax * side + y) / H,
                      (b.XMax * side + x) / W, b.Score};
    // A broken detector output would otherwise leave a NaN search square that fails every later call.
    if (!Finite(box)) throw ArgumentError("detector box must be finite, got " + box.ToString());

    const double cx = (box.XMin + box.XMax) * 0.5 * W;
    const double cy = (box.YMin + box.YMax) * 0.5 * H;
    // Takes the box's longer pixel side times 1.8, capped at the shorter frame side and then
    // clamped inside the frame: a 200 by 220 pixel box gives 396.
    const double next = std::min(
        std::max((box.XMax - box.XMin) * W, (box.YMax - box.YMin) * H) * kSearchScale, std::min(W, H));
    s.searchSquare = {true, std::clamp(cx - next / 2, 0.0, W - next),
                      std::clamp(cy - next / 2, 0.0, H - next), next};
    boxes = std::make_shared<const std::vector<FaceBox>>(1, box);
    s.lastBoxes = boxes;
    // Detector time is added only on runs that found a face.
    blazeMsSum_ += s.modelClock.ElapsedMs();
  }

  // Without a mesh request, the result carries boxes only, and the held detection and miss count
  // stay as they are.
  if (!needMesh) return FaceDetection{boxes, nullptr, {}};

  if (!mesh_) throw InvalidOperationError("the face mesh model is missing");
  s.modelClock.Restart();
  // The region comes from the first box, which may have been reused from an earlier call.
  const MeshRect roi = FaceMeshDecode::Roi(boxes->front(), input.Width(), input.Height());
  const RgbImage crop = Warp::CropResize(input, roi.x0, roi.y0, roi.x1, roi.y1, kMeshInput, compute_.get());
  std::vector<float> values = mesh_->RunRgb(crop.Bytes(), kMeshInput, kMeshInput).Data();
  if (values.size() < static_cast<size_t>(FaceMeshDecode::kValues)) {
    throw ArgumentError("landmarks must have at least " + std::to_string(FaceMeshDecode::kValues) +
                        " elements, got " + std::to_string(values.size()));
  }
  // A non-finite value would stay in the smoothing state for good and fail every later frame.
  if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) {
    throw ArgumentError("face mesh output must be finite");
  }
  SmoothLandmarksOneEuro(values);
  meshMsSum_ += s.modelClock.ElapsedMs();

  FaceDetection det{boxes, std::make_shared<const std::vector<float>>(std::move(values)), roi};
  // Only a detection with a mesh is held for later misses, and it resets the miss count.
  s.heldDetection = det;
  s.detectorMisses = 0;
  return det;
}

// Smoothing factor for a unit time step, alpha = 1 / (1 + 1 / (2π·cutoff)): a cutoff of 1 gives
// about 0.863, and 0.4 gives about 0.715.
double QuorvelPipeline::OeAlpha(double cutoff) {
  return 1.0 / (1.0 + 1.0 / (6.283185307179586 * cutoff));
}

void QuorvelPipeline::SmoothLandmarksOneEuro(std::span<float> values) {
  DetectionState& s = detection_;
  // The first frame, or a change in value count, seeds the state and passes the values through
  // unchanged.
  if (!s.meshPrev || s.meshPrev->size() != values.size()) {
    s.meshPrev.emplace(values.begin(), values.end());
    s.meshDeriv.emplace(values.size(), 0.0f);
    return;
  }
  std::vector<float>& prev = *s.meshPrev;
  std::vector<float>& deriv = *s.meshDeriv;
  const double alphaD = OeAlpha(1.0);
  for (size_t i = 0; i < values.size(); ++i) {
    const float e = values[i] - prev[i];
    const double d = deriv[i] + (static_cast<double>(e) - deriv[i]) * alphaD;
    // The change is smoothed with cutoff 1, and its size then raises the value cutoff above 0.4,
    // so faster motion gets a larger alpha and less lag.
    const double alpha = OeAlpha(0.4 + 0.06 * std::abs(d));
    // The result is written back to both the state and the caller's values, in place.
    const auto y = static_cast<float>(prev[i] + e * alpha);
    prev[i] = y;
    deriv[i] = static_cast<float>(d);
    values[i] = y;
  }
}

std::optional<std::vector<Detect::MeshPoint>> QuorvelPipeline::DetectMeshPoints(const RgbImage& input,
                                                                                const FaceDetection& det) {
  // No mesh yields no points rather than an error; DetectAnchors likewise returns default anchors.
  if (!det.HasMesh()) return std::nullopt;
  return FaceMeshDecode::AllPoints(*det.Mesh, kMeshInput, det.MeshRoi, input.Width(), input.Height());
}

std::shared_ptr<const std::vector<float>> QuorvelPipeline::DetectParsingLogits(const RgbImage& input) {
  // Returns null when no parsing model is loaded; otherwise the whole frame is resized to the 256
  // input.
  if (!parsing_) return nullptr;
  const RgbImage crop =
      Warp::CropResize(input, 0, 0, input.Width(), input.Height(), kParsingInput, compute_.get());
  return std::make_shared<const std::vector<float>>(
      parsing_->RunRgb(crop.Bytes(), kParsingInput, kParsingInput).Data());
}

Detect::FaceAnchors QuorvelPipeline::DetectAnchors(const RgbImage& input, const FaceDetection& det) {
  if (!det.HasMesh()) return {};
  return Detect::LandmarkData::Decode(*det.Mesh, kMeshInput, det.MeshRoi, input.Width(), input.Height());
}

}  // namespace Quorvel::Core::Pipeline
