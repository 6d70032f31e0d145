#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::CApi {

// The one-line performance summary that quorvel_process leaves in a file after every 60th counted frame
// of the process: the process-wide frame figures, then the stage figures of the pipeline that processed
// that frame.
class TimingLine {
 public:
  static constexpr int64_t kEvery = 60;
  static constexpr const char* kFileName = "quorvel_frame_timing.txt";

  // The 19 key=value fields separated by single spaces, with no line end. Numbers use separator as the
  // decimal separator.
  static std::string Format(int64_t frameCount, double totalProcessMs,
                            const Core::Pipeline::QuorvelPipeline& pipeline, std::string_view separator);

  // Fixed-point text with exactly decimals digits after the separator, rounded from the exact binary
  // value with halves away from zero (printf would round an exact half to even).
  static std::string Fixed(double value, int decimals, std::string_view separator);

  // QUORVEL_TIMING_FILE, read at every call, when set and not empty; else the file in the temporary
  // folder.
  static std::filesystem::path Path();

  // Writes the line when frameCount is a multiple of 60, numbers with the decimal separator of the calling
  // thread's locale; any failure leaves the file as it was.
  static void WriteIfDue(int64_t frameCount, double totalProcessMs,
                         const Core::Pipeline::QuorvelPipeline& pipeline) noexcept;
};

}  // namespace Quorvel::CApi
