/*
 * Holds the bodies behind the exported C calls. Each call checks its pointers and size before the
 * try, then resolves the handle through the registry. It copies the caller's frame and parameters,
 * runs the pipeline while holding the holder's Use lock, and copies the result into the caller's
 * buffer. Failures become status codes, and init, process and the residual pair each write their
 * own error file. Process accepts synchronous and asynchronous handles, while the residual pair
 * accepts only synchronous ones. Process feeds process-wide counters that drive the timing file.
 */
#include "Quorvel.CApi/QuorvelCApi.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "Quorvel.CApi/BackendFactory.h"
#include "Quorvel.CApi/ErrorFiles.h"
#include "Quorvel.CApi/HandleRegistry.h"
#include "Quorvel.CApi/HolderBuilder.h"
#include "Quorvel.CApi/ResidualCalls.h"
#include "Quorvel.CApi/TimingLine.h"
#include "Quorvel.CApi/Utf8.h"
#include "core/errors/Exceptions.h"
#include "core/imaging/PixelPool.h"

namespace Quorvel::CApi {
namespace {

using Core::Pipeline::QuorvelPipeline;

// The version text with its terminating zero, at one address for the life of the process.
constexpr char kVersionBytes[] = "v0.5.8";
// Six characters plus the terminating zero; a change to the text must keep this in step.
static_assert(sizeof(kVersionBytes) == 7);

// Both residual calls copy exactly this many bytes for each image, in either direction.
constexpr size_t kResidualBytes = QUORVEL_RESIDUAL_BYTES;

// Shared by every handle; threads that each drive their own handle update them at the same time.
struct Counters {
  std::mutex mutex;  // guards both values
  double totalProcessMs = 0;
  int64_t frameCount = 0;
};
Counters& TheCounters() {
  static Counters* counters = new Counters;  // never destroyed: the engine calls until the process ends
  return *counters;
}

std::mutex& FrameStepMutex() {
  static std::mutex m;
  return m;
}
QuorvelCApi::FrameStep& FrameStepSlot() {
  static QuorvelCApi::FrameStep step;
  return step;
}

RgbImage RunFrameStep(QuorvelPipeline& pipeline, const RgbImage& frame, const ParameterBundle& bundle,
                      const ResidualTriple& triple) {
  QuorvelCApi::FrameStep step;
  {
    std::lock_guard lock(FrameStepMutex());
    // The step is copied under the lock and called after the lock is released, so a slow step does
    // not block SetFrameStepForTesting.
    step = FrameStepSlot();
  }
  if (step) return step(pipeline, frame, bundle, triple);
  // An empty step slot falls back to the pipeline itself.
  return pipeline.ProcessFrame(frame, bundle, triple.deaged, triple.aligned, triple.bias);
}

// Milliseconds in whole 100-nanosecond units.
double ElapsedMs(std::chrono::steady_clock::duration elapsed) {
  // Truncates toward zero: 1,234,567 ns gives 12345 ticks, so 1.2345 ms, and the last 67 ns are
  // dropped.
  const int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
  return static_cast<double>(ticks) / 10000.0;
}

RgbImage CopyFrame(const uint8_t* rgb, int width, int height) {
  // An oversized frame throws here, before any byte of rgb is read.
  const size_t n = QuorvelCApi::FrameBytes(width, height);
  return RgbImage(width, height, Core::Imaging::PixelPool::CopyOf({rgb, n}));
}

// A synchronous holder for the residual entry points; an asynchronous handle is an internal failure.
std::shared_ptr<PipelineHolder> SynchronousHolder(const HandleTarget& target, const char* caller) {
  if (auto holder = std::get_if<std::shared_ptr<PipelineHolder>>(&target)) return *holder;
  throw Core::InvalidOperationError(std::string(caller) +
                                    " needs a synchronous handle, not an asynchronous one");
}

}  // namespace

size_t QuorvelCApi::FrameBytes(int width, int height) {
  // In 64 bits: width x height fits, and the product is compared before it is tripled.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // 715,827,882 pixels is the largest accepted, giving 2,147,483,646 bytes. 30000 × 30000 =
  // 900,000,000 pixels and throws.
  if (width < 0 || height < 0 || pixels > 2147483647ull / 3) {
    throw Core::ArgumentError("frame " + std::to_string(width) + "x" + std::to_string(height) + "x3 is " +
                              std::to_string(pixels * 3) + " bytes, more than 2147483647");
  }
  return static_cast<size_t>(pixels * 3);
}

ParameterBundle QuorvelCApi::ToBundleAt(const void* params) {
  QuorvelParams p;
  // Reads a full QuorvelParams from the caller, so a shorter structure is read past its end.
  std::memcpy(&p, params, sizeof p);
  return ToBundle(p);
}

ParameterBundle QuorvelCApi::ToBundle(const QuorvelParams& p) {
  ParameterBundle b;
  b.SkinSmoothing = p.SkinSmoothing;
  b.SkinTone = p.SkinTone;
  b.Blemish = p.Blemish;
  b.FaceSlim = p.FaceSlim;
  b.Chin = p.Chin;
  b.Cheek = p.Cheek;
  b.NoseWidth = p.NoseWidth;
  b.EyeEnlarge = p.EyeEnlarge;
  b.EyeEnlargeRt = p.EyeEnlargeRt;
  b.JawWidth = p.JawWidth;
  b.JowlLift = p.JowlLift;
  b.Cheekbone = p.Cheekbone;
  b.BrowLift = p.BrowLift;
  b.NoseLength = p.NoseLength;
  b.LipSize = p.LipSize;
  b.LipLength = p.LipLength;
  b.LipWidth = p.LipWidth;
  b.NeckTighten = p.NeckTighten;
  b.Jawline = p.Jawline;
  b.EyeBrighten = p.EyeBrighten;
  b.TeethWhiten = p.TeethWhiten;
  b.HairTone = p.HairTone;
  b.HairColorR = p.HairColorR;
  b.HairColorG = p.HairColorG;
  b.HairColorB = p.HairColorB;
  b.HairColorAmt = p.HairColorAmt;
  b.Younger = p.Younger;
  b.UnderEye = p.UnderEye;
  b.FoldSoften = p.FoldSoften;
  // Any non-zero value, 2 or -1 included, becomes true.
  b.JawlineBoost = p.JawlineBoost != 0;
  b.YoungerSharpness = p.YoungerSharpness;
  b.YoungerSmoothness = p.YoungerSmoothness;
  b.Relight = p.Relight;
  b.Warmth = p.Warmth;
  b.Enabled = p.Enabled != 0;
  return b;
}

void* QuorvelCApi::Init(const char* modelsDir, const char* extra) noexcept {
  try {
    const std::string folder = Utf8(modelsDir);
    // A failure of any step, including the UTF-8 conversion, lands in the catch and yields NULL
    // plus an init error file.
    HandleTarget target = HolderBuilder::BuildInitTarget(*BackendFactories::Active(), folder, extra);
    return HandleRegistry::Issue(std::move(target));
  } catch (...) {
    ErrorFiles::WriteInit(ErrorFiles::FailureText(std::current_exception()));
    return nullptr;
  }
}

void* QuorvelCApi::InitInfer(const char* modelsDir, const char* extra) noexcept {
  try {
    const std::string folder = Utf8(modelsDir);
    const std::string second = Utf8(extra);
    auto holder = HolderBuilder::BuildInferHolder(*BackendFactories::Active(), folder, second);
    // A failed build gives NULL here, and neither this path nor the catch writes an error file.
    if (!holder) return nullptr;
    return HandleRegistry::Issue(std::move(holder));
  } catch (...) {
    return nullptr;
  }
}

int QuorvelCApi::Process(void* handle, const uint8_t* rgb, int width, int height, const QuorvelParams* params,
                         uint8_t* out) noexcept {
  // Pointer checks come first, so a call with both a null pointer and a bad size reports the null
  // pointer.
  if (!handle || !rgb || !out || !params) return QUORVEL_NULL_POINTER;
  if (width <= 0 || height <= 0) return QUORVEL_BAD_SIZE;
  try {
    const auto target = HandleRegistry::Resolve(handle);
    // An unknown or already freed handle resolves to nothing.
    if (!target) return QUORVEL_BAD_HANDLE;
    const RgbImage frame = CopyFrame(rgb, width, height);
    const size_t n = frame.Bytes().size();
    const ParameterBundle bundle = ToBundleAt(params);

    PipelineHolder* holder = nullptr;
    ResidualTriple triple;
    // In asynchronous mode the frame is submitted first, and the pipeline gets whatever triple
    // Latest returns afterwards. The synchronous path passes a default-constructed triple.
    if (auto engine = std::get_if<std::shared_ptr<AsyncDeageEngine>>(&*target)) {
      (*engine)->Submit(frame.Pixels(), width, height, bundle.Younger);
      triple = (*engine)->Latest();
      // The engine's main holder is the one locked below, so both modes serialise on a
      // PipelineHolder.
      holder = &(*engine)->MainHolder();
    } else {
      holder = std::get<std::shared_ptr<PipelineHolder>>(*target).get();
    }

    // Taken after Submit, so the engine call runs outside this lock. The lock is held until
    // return, covering timing, counting and the copy out.
    PipelineHolder::Use use(*holder);
    const auto start = std::chrono::steady_clock::now();
    const RgbImage result = RunFrameStep(use.Pipeline(), frame, bundle, triple);
    // Only the frame step is timed, not the frame copy or the wait for the lock.
    const double ms = ElapsedMs(std::chrono::steady_clock::now() - start);
    // The count this call reached decides the timing line: read back under the same lock, it is each
    // call's own even while other handles process on other threads.
    int64_t frames = 0;
    double totalMs = 0;
    {
      Counters& c = TheCounters();
      std::lock_guard lock(c.mutex);
      c.totalProcessMs += ms;
      c.frameCount += 1;
      frames = c.frameCount;
      totalMs = c.totalProcessMs;
    }
    // Still under the Use lock, so the stage figures the line reads come from this pipeline with
    // no other call running on it.
    DumpTiming(use.Pipeline(), frames, totalMs);

    // The frame is already counted and timed when a wrongly sized result is rejected.
    if (result.Bytes().size() != n) return QUORVEL_RESULT_SIZE;
    Core::Imaging::CopyBytes(result.Bytes().data(), n, out);
    return QUORVEL_OK;
  } catch (...) {
    ErrorFiles::WriteProcess(ErrorFiles::FailureText(std::current_exception()));
    return QUORVEL_INTERNAL_FAILURE;
  }
}

int QuorvelCApi::ProcessResidual(void* handle, const uint8_t* rgb, int width, int height,
                                 const QuorvelParams* params, uint8_t* deaged, uint8_t* aligned, double* bias,
                                 int* valid) noexcept {
  if (!handle || !rgb || !params || !deaged || !aligned || !bias || !valid) return QUORVEL_NULL_POINTER;
  if (width <= 0 || height <= 0) return QUORVEL_BAD_SIZE;
  try {
    const auto target = HandleRegistry::Resolve(handle);
    if (!target) return QUORVEL_BAD_HANDLE;
    // An asynchronous handle throws here and is reported as an internal failure with the fixed
    // error file.
    const auto holder = SynchronousHolder(*target, "quorvel_process_residual");
    const RgbImage frame = CopyFrame(rgb, width, height);
    const ParameterBundle bundle = ToBundleAt(params);

    ResidualTriple triple;
    bool ok = false;
    {
      // The lock covers only the computation; the copying out below runs after it is released.
      PipelineHolder::Use use(*holder);
      ok = ComputeResidual(use.Pipeline(), frame, bundle.Younger, triple);
    }
    // A failed or wrongly sized result still returns OK with valid set to 0 and leaves the three
    // output buffers untouched, so callers must test valid.
    if (ok && triple.Complete() && triple.deaged->size() == kResidualBytes &&
        triple.aligned->size() == kResidualBytes && triple.bias->size() == 3) {
      std::memcpy(deaged, triple.deaged->data(), kResidualBytes);
      std::memcpy(aligned, triple.aligned->data(), kResidualBytes);
      std::memcpy(bias, triple.bias->data(), 3 * sizeof(double));
      *valid = 1;
    } else {
      *valid = 0;
    }
    return QUORVEL_OK;
  } catch (...) {
    ErrorFiles::WriteFixed(ErrorFiles::FailureText(std::current_exception()));
    return QUORVEL_INTERNAL_FAILURE;
  }
}

int QuorvelCApi::ComposeCached(void* handle, const uint8_t* rgb, int width, int height,
                               const QuorvelParams* params, const uint8_t* deaged, const uint8_t* aligned,
                               const double* bias, uint8_t* out) noexcept {
  if (!handle || !rgb || !out || !params || !deaged || !aligned || !bias) return QUORVEL_NULL_POINTER;
  if (width <= 0 || height <= 0) return QUORVEL_BAD_SIZE;
  try {
    const auto target = HandleRegistry::Resolve(handle);
    if (!target) return QUORVEL_BAD_HANDLE;
    const auto holder = SynchronousHolder(*target, "quorvel_compose_cached");
    const RgbImage frame = CopyFrame(rgb, width, height);
    const size_t n = frame.Bytes().size();
    ResidualTriple triple;
    // Reads exactly kResidualBytes from each image buffer and three doubles from bias, so the
    // caller must supply at least those sizes.
    triple.deaged = std::make_shared<const std::vector<uint8_t>>(deaged, deaged + kResidualBytes);
    triple.aligned = std::make_shared<const std::vector<uint8_t>>(aligned, aligned + kResidualBytes);
    triple.bias = std::make_shared<const std::vector<double>>(bias, bias + 3);
    const ParameterBundle bundle = ToBundleAt(params);

    // Starts as a copy of the frame only because RgbImage is assigned inside the locked scope
    // below.
    RgbImage result = frame;
    {
      PipelineHolder::Use use(*holder);
      result = ComposeResidual(use.Pipeline(), frame, bundle.Younger, triple);
    }
    if (result.Bytes().size() != n) return QUORVEL_RESULT_SIZE;
    Core::Imaging::CopyBytes(result.Bytes().data(), n, out);
    return QUORVEL_OK;
  } catch (...) {
    ErrorFiles::WriteFixed(ErrorFiles::FailureText(std::current_exception()));
    return QUORVEL_INTERNAL_FAILURE;
  }
}

void QuorvelCApi::Free(void* handle) noexcept {
  if (!handle) return;
  try {
    // Removed first, so that a second free of the same handle finds nothing to release.
    const auto target = HandleRegistry::Revoke(handle);
    if (!target) return;
    // Calls Dispose on a holder or an engine alike; anything either throws is swallowed by the
    // outer catch.
    std::visit([](const auto& object) { object->Dispose(); }, *target);
  } catch (...) {
  }
}

const char* QuorvelCApi::Version() noexcept {
  // Returns the same static address every time, so the caller must not free it.
  return kVersionBytes;
}

double QuorvelCApi::TotalProcessMs() {
  Counters& c = TheCounters();
  std::lock_guard lock(c.mutex);
  return c.totalProcessMs;
}

int64_t QuorvelCApi::FrameCount() {
  Counters& c = TheCounters();
  std::lock_guard lock(c.mutex);
  return c.frameCount;
}

void QuorvelCApi::DumpTiming(const Core::Pipeline::QuorvelPipeline& pipeline, int64_t frameCount,
                             double totalProcessMs) noexcept {
  // WriteIfDue makes the every-60th check, so this is called after every counted frame.
  TimingLine::WriteIfDue(frameCount, totalProcessMs, pipeline);
}

void QuorvelCApi::SetFrameStepForTesting(FrameStep step) {
  std::lock_guard lock(FrameStepMutex());
  FrameStepSlot() = std::move(step);
}

}  // namespace Quorvel::CApi
