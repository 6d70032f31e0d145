#include "core/pipeline/QuorvelPipeline.h"

#include <algorithm>

#include "core/detect/FaceParsing.h"
#include "core/parameters/Settings.h"
#include "core/pipeline/Retouch.h"

namespace Quorvel::Core::Pipeline {

using Parameters::ProcessSetting;
using Parameters::Settings;

namespace {

// Parsing classes that serve as skin and neck, on the parsing model's square grid.
constexpr int32_t kParsingSide = 256;
constexpr int32_t kSkinClass = 3;
constexpr int32_t kNeckClass = 2;
// Skin smoothing strength is capped here.
constexpr double kMaxSkinSmoothing = 0.7;

// Never destroyed: a de-ageing worker left running detects faces while the process exits.
ProcessSetting<int32_t>& DetHoldFramesSetting() {
  static auto* setting = new ProcessSetting<int32_t>(
      [] { return Settings::Integer("QUORVEL_DET_HOLD_FRAMES", 6, [](int32_t v) { return v >= 0; }); });
  return *setting;
}

// Restarts the stage clock, runs the step and adds its time to the sum, whether the stage ran or not.
template <class F>
void Timed(Stopwatch& clock, double& sum, F&& step) {
  clock.Restart();
  step();
  sum += clock.ElapsedMs();
}

}  // namespace

int32_t QuorvelPipeline::DetHoldFrames() {
  return DetHoldFramesSetting().Get();
}

QuorvelPipeline::QuorvelPipeline(InferencePtr detector, InferencePtr detector2, InferencePtr mesh,
                                 InferencePtr deage, InferencePtr parsing, InferencePtr hairMatte,
                                 InferencePtr seventh, ComputePtr compute)
    : detector_(std::move(detector)),
      detector2_(std::move(detector2)),
      mesh_(std::move(mesh)),
      deage_model_(std::move(deage)),
      parsing_(std::move(parsing)),
      hairMatte_(std::move(hairMatte)),
      seventh_(std::move(seventh)),
      compute_(std::move(compute)) {
  hairCadence_ = Settings::Integer("QUORVEL_HAIR_CADENCE", 1, [](int32_t v) { return v > 0; });
}

RgbImage QuorvelPipeline::ProcessFrame(const RgbImage& frame, const ParameterBundle& bundle,
                                       PixelArray deaged, PixelArray aligned, BiasArray bias) {
  // Read before the frame: the step after it runs in a destructor, where a throw would end the process.
  if (twoPassDropMs_ < -1) {
    twoPassDropMs_ = Settings::Real("QUORVEL_TWOPASS_DROP_MS", 100, [](double v) { return v > 0; });
    twoPassRestoreMs_ = Settings::Real("QUORVEL_TWOPASS_RESTORE_MS", 60, [](double v) { return v > 0; });
  }
  frameClock_.Restart();
  // The average and the two-pass flag follow the time spent even when the frame fails.
  struct AfterFrame {
    QuorvelPipeline& p;
    ~AfterFrame() {
      const double ms = p.frameClock_.ElapsedMs();
      p.frameMsAverage_ = p.frameMsAverage_ > 0 ? 0.95 * p.frameMsAverage_ + 0.05 * ms : ms;
      if (!p.twoPassSuppressed_) {
        if (p.frameMsAverage_ > p.twoPassDropMs_) p.twoPassSuppressed_ = true;
      } else if (p.frameMsAverage_ < p.twoPassRestoreMs_) {
        p.twoPassSuppressed_ = false;
      }
    }
  } after{*this};
  return ProcessFrameInner(frame, bundle, deaged, aligned, bias);
}

RgbImage QuorvelPipeline::ProcessFrameInner(const RgbImage& input, const ParameterBundle& bundle,
                                            const PixelArray& deaged, const PixelArray& aligned,
                                            const BiasArray& bias) {
  ++frameIndex_;
  if (!bundle.Enabled) return input;

  frameSharpness_ = bundle.YoungerSharpness;
  frameSmoothness_ = bundle.YoungerSmoothness;

  const bool hasParsing = parsing_ != nullptr;
  const FrameGates gates = FrameGates::For(bundle, hasParsing, hairMatte_ != nullptr);

  FaceDetection det;
  Timed(stageClock_, detMsSum_,
        [&] { det = (gates.face || gates.hair) ? RunDetection(input, gates.face) : FaceDetection::Empty(); });

  if (gates.face) {
    if (det.HasMesh()) {
      frameHold_ = det;
      meshHoldCount_ = 0;
    } else if (frameHold_.HasMesh() && meshHoldCount_ < DetHoldFrames()) {
      ++meshHoldCount_;
      det = frameHold_;
    }
  }
  frameDetection_ = det;

  const bool parsingGate = gates.Parsing(bundle, hasParsing);
  std::shared_ptr<const std::vector<float>> logits;
  // 256x256 probability planes over the whole frame; none when not asked for or without logits.
  std::optional<std::vector<float>> skinMask, neckMask;
  Timed(stageClock_, parseMsSum_, [&] {
    if (parsingGate || gates.neck) logits = DetectParsingLogits(input);
    if (!logits || !(parsingGate || gates.neck)) return;
    // Both masks come from one pass over the logits.
    std::vector<int32_t> classes;
    if (parsingGate) classes.push_back(kSkinClass);
    if (gates.neck) classes.push_back(kNeckClass);
    auto masks = Detect::FaceParsing::ChannelMasks(*logits, kParsingSide, classes);
    if (parsingGate) skinMask = std::move(masks.front());
    if (gates.neck) neckMask = std::move(masks.back());
  });

  RgbImage out = input;
  Timed(stageClock_, deageMsSum_, [&] {
    if (gates.younger && det.HasMesh()) {
      out = (deaged && aligned && bias)
                ? DeageFrameFromResidual(input, bundle.Younger, det, deaged, aligned, bias)
                : DeageFrame(input, bundle.Younger, det);
    } else {
      deage_.DropCarried();
    }
  });
  ++timedFrames_;

  Timed(stageClock_, morphMsSum_, [&] {
    if (!((gates.shape || gates.neck) && Reshape(input, out, bundle, det, neckMask, gates.neck))) {
      // Reshaping that starts again must not blend with an old field.
      morphField_.Reset();
    }
  });

  Timed(stageClock_, retouchMsSum_, [&] {
    if (bundle.SkinSmoothing > 0 && skinMask) {
      out = Retouch::Apply(out, *skinMask, kParsingSide, std::min(bundle.SkinSmoothing, kMaxSkinSmoothing),
                           compute_.get(), &planes_);
    }
  });

  Timed(stageClock_, underEyeMsSum_, [&] {
    if (bundle.UnderEye > 0 && det.HasMesh()) {
      out = ApplyUnderEyeFill(out, det, bundle.UnderEye);
    } else {
      underEye_.Reset();
    }
  });

  if (!(bundle.UnderEye > 0 && det.HasMesh())) debag_.Clear();

  Timed(stageClock_, relightMsSum_, [&] {
    if (!(gates.eye || gates.relight || gates.hair)) return;
    const Detect::FaceAnchors anchors = DetectAnchors(input, det);
    HairMaskSet masks;
    if (gates.hair) {
      std::optional<std::span<const float>> skin;
      if (skinMask) skin = *skinMask;
      masks = DetectHairMasks(input, det, skin, skinMask ? kParsingSide : 0);
    }
    // The under-eye treatment has its own stage, and the hair colour is not offered.
    const ParameterBundle q = bundle.With([](ParameterBundle& b) {
      b.HairColorAmt = 0;
      b.UnderEye = 0;
      b.FoldSoften = 0;
    });
    std::optional<std::span<const float>> hair;
    if (masks.Hair) hair = *masks.Hair;
    out = Relight::Apply(out, anchors, q, hair, masks.HairSide, masks.Skin, masks.SkinSide, compute_.get(),
                         &debag_);
  });

  return out;
}

}  // namespace Quorvel::Core::Pipeline
