/*
 * Turns each native mode into a CaptureMode with whole frames per second, a format rank and an
 * area, then picks one in a single pass over the list. During that pass ChooseCaptureMode tracks
 * two things: the best candidate under the high-definition or the normal rule, and the mode of
 * smallest non-zero area as a fallback. Only modes within 1920x1080 are candidates.
 * FourCharCodeText turns a subtype into text for messages.
 */
#include "engine/capture/CaptureModeChoice.h"

#include "platform/camera/ICameraSystem.h"

namespace Quorvel::Engine {
namespace {

constexpr uint64_t kHdReadyArea = 1280ull * 720ull;

bool BetterByFpsThenRank(const CaptureMode& candidate, const CaptureMode& best) {
  // Both comparisons are strict, so a tie on every key keeps the earlier mode in the list.
  if (candidate.Fps != best.Fps) return candidate.Fps > best.Fps;
  return candidate.Rank > best.Rank;
}

// High-definition rule: larger area, then higher fps, then higher rank.
bool BetterHd(const CaptureMode& candidate, const CaptureMode& best) {
  if (candidate.Area != best.Area) return candidate.Area > best.Area;
  return BetterByFpsThenRank(candidate, best);
}

// Normal rule: any mode of 1280x720's area beats every other; among the others the smaller area wins.
bool BetterNormal(const CaptureMode& candidate, const CaptureMode& best) {
  // Only the exact area is compared, so any mode whose width times height equals 921600 counts as
  // 1280x720.
  const bool candidateHd = candidate.Area == kHdReadyArea;
  const bool bestHd = best.Area == kHdReadyArea;
  if (candidateHd != bestHd) return candidateHd;
  // Two 1280x720-area modes skip the area test and go straight to fps and rank.
  if (!candidateHd && candidate.Area != best.Area) return candidate.Area < best.Area;
  return BetterByFpsThenRank(candidate, best);
}

}  // namespace

CaptureMode MakeCaptureMode(uint32_t subtype, uint32_t width, uint32_t height, uint32_t fpsNumerator,
                            uint32_t fpsDenominator) {
  CaptureMode m;
  m.Subtype = subtype;
  m.Width = width;
  m.Height = height;
  // Truncating division: 30000/1001 gives 29.
  m.Fps = fpsDenominator == 0 ? 0 : fpsNumerator / fpsDenominator;
  m.Rank = subtype == Platform::Camera::kSubtypeNv12 ? 2 : subtype == Platform::Camera::kSubtypeYuyv ? 1 : 0;
  // Widened to 64 bits before multiplying, so large widths and heights cannot overflow.
  m.Area = uint64_t{width} * height;
  return m;
}

std::optional<size_t> ChooseCaptureMode(const std::vector<CaptureMode>& modes, bool highDefinition) {
  std::optional<size_t> fallback;
  std::optional<size_t> best;
  for (size_t i = 0; i < modes.size(); ++i) {
    const CaptureMode& m = modes[i];
    // The fallback ignores the 1920x1080 limit and the 720-row minimum; with equal areas the first
    // mode stays.
    if (m.Area != 0 && (!fallback || m.Area < modes[*fallback].Area)) fallback = i;

    const bool fits = m.Width <= 1920 && m.Height <= 1080;
    if (highDefinition) {
      // The first candidate always wins against the empty best (area 0, fps 0, rank -1).
      if (fits && (!best || BetterHd(m, modes[*best]))) best = i;
    } else {
      // Example: 1920x1080@30, 1280x720@30 NV12 and 640x480@60 give 1280x720, since 640x480 is
      // dropped for having fewer than 720 rows.
      if (fits && m.Height >= 720 && (!best || BetterNormal(m, modes[*best]))) best = i;
    }
  }
  // The fallback is used only when no mode passed the size limits.
  return best ? best : fallback;
}

std::string FourCharCodeText(uint32_t subtype) {
  std::string text(4, '?');
  for (int k = 0; k < 4; ++k) {
    const auto byte = static_cast<unsigned char>((subtype >> (8 * k)) & 0xFF);
    if (byte >= 32 && byte <= 126) text[k] = static_cast<char>(byte);
  }
  return text;
}

}  // namespace Quorvel::Engine
