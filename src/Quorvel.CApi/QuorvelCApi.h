#pragma once
#include <cstdint>
#include <functional>

#include "Quorvel.CApi/AsyncDeageEngine.h"
#include "Quorvel.CApi/include/quorvel.h"
#include "core/imaging/RgbImage.h"
#include "core/parameters/ParameterBundle.h"
#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::CApi {

using Core::Imaging::RgbImage;
using Core::Parameters::ParameterBundle;

// The bodies of the exported functions, the conversions they use and the process-wide counters.
// Every entry point catches every failure: initialisation gives NULL, processing a status code.
class QuorvelCApi {
 public:
  static void* Init(const char* modelsDir, const char* extra) noexcept;
  static void* InitInfer(const char* modelsDir, const char* extra) noexcept;
  static int Process(void* handle, const uint8_t* rgb, int width, int height, const QuorvelParams* params,
                     uint8_t* out) noexcept;
  static int ProcessResidual(void* handle, const uint8_t* rgb, int width, int height,
                             const QuorvelParams* params, uint8_t* deaged, uint8_t* aligned, double* bias,
                             int* valid) noexcept;
  static int ComposeCached(void* handle, const uint8_t* rgb, int width, int height,
                           const QuorvelParams* params, const uint8_t* deaged, const uint8_t* aligned,
                           const double* bias, uint8_t* out) noexcept;
  static void Free(void* handle) noexcept;
  static const char* Version() noexcept;

  // A new bundle with every member taken from the structure: doubles bit for bit, integers true when
  // not 0. The reserved fields are not read.
  static ParameterBundle ToBundle(const QuorvelParams& params);
  // The same for a caller's structure at any address: it is copied out first, so a structure that is
  // not 8-byte aligned is read without undefined behaviour.
  static ParameterBundle ToBundleAt(const void* params);

  // Bytes of a width x height RGB frame; an internal failure above 2,147,483,647.
  static size_t FrameBytes(int width, int height);

  // Process-wide: milliseconds spent inside the pipeline by quorvel_process and the number of its calls
  // whose pipeline call completed (status 0 or 4), over all handles.
  static double TotalProcessMs();
  static int64_t FrameCount();

  // Called after each counted frame with the pipeline that processed it and the two counters as that
  // frame left them: rewrites the timing line after every 60th counted frame of the process, so exactly
  // one call writes for each multiple of 60. Never fails.
  static void DumpTiming(const Core::Pipeline::QuorvelPipeline& pipeline, int64_t frameCount,
                         double totalProcessMs) noexcept;

  // Tests replace the pipeline call of quorvel_process to reach results the pipeline never gives
  // (a frame of the wrong size). An empty function restores the pipeline's ProcessFrame.
  using FrameStep = std::function<RgbImage(Core::Pipeline::QuorvelPipeline&, const RgbImage&,
                                           const ParameterBundle&, const ResidualTriple&)>;
  static void SetFrameStepForTesting(FrameStep step);
};

}  // namespace Quorvel::CApi
