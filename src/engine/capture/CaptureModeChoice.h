#pragma once
// Which native capture mode the engine asks for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvel::Engine {

struct CaptureMode {
  uint32_t Subtype = 0;  // four-character code, 0 when missing
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Fps = 0;  // numerator / denominator, truncated; 0 when missing or the denominator is 0
  int32_t Rank = 0;  // 2 for NV12, 1 for YUY2 (YUYV), 0 otherwise
  uint64_t Area = 0;
};

CaptureMode MakeCaptureMode(uint32_t subtype, uint32_t width, uint32_t height, uint32_t fpsNumerator,
                            uint32_t fpsDenominator);

// Index of the chosen mode: the best candidate of the high-definition or the normal rule, else the first
// mode of the smallest non-zero area; nothing when neither exists.
std::optional<size_t> ChooseCaptureMode(const std::vector<CaptureMode>& modes, bool highDefinition);

// The four bytes of a four-character code, lowest first; bytes outside 32..126 become '?'.
std::string FourCharCodeText(uint32_t subtype);

}  // namespace Quorvel::Engine
