/*
 * Turns a device's enumeration answers into the flat mode list that the reader caches, finds and
 * orders video nodes, and dispatches delivered buffers to the pixel converters. Stepwise and
 * continuous ranges are reduced to the common sizes and rates that fall inside them. A range
 * therefore gives a short list of modes instead of every step.
 */
#include "platform/camera/v4l2/V4l2Formats.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/camera/PixelConversion.h"

namespace Quorvel::Platform::Camera {
namespace {

// Candidates tried against size ranges, kept in this order from small to large.
constexpr std::pair<uint32_t, uint32_t> kCommonSizes[] = {
    {160, 120},   {320, 240},   {352, 288},   {640, 360},   {640, 480},   {800, 600},
    {960, 540},   {1024, 768},  {1280, 720},  {1280, 960},  {1280, 1024}, {1600, 900},
    {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160},
};
// Candidate rates for interval ranges, highest first, so the fastest fitting rate comes first in
// the list.
constexpr uint32_t kCommonRates[] = {60, 50, 30, 25, 24, 20, 15, 10, 5};

// A step of 0 or 1 accepts any value in range; otherwise the value must sit a whole number of
// steps above min. Example: with min 160 and step 16, 640 fits but 650 does not.
bool OnStep(uint32_t value, uint32_t min, uint32_t max, uint32_t step) {
  if (value < min || value > max) return false;
  return step <= 1 || (value - min) % step == 0;
}

// Frame numbers after "video", or nothing for other names.
std::optional<unsigned long> VideoNodeNumber(const std::string& name) {
  constexpr std::string_view prefix = "video";
  // At least one character must follow "video", so a name of just "video" is rejected.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string digits = name.substr(prefix.size());
  // At most nine digits, so stoul cannot overflow even a 32-bit unsigned long. A name such as
  // "video0a" fails the digit check.
  if (digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoul(digits);
}

}  // namespace

std::vector<std::filesystem::path> ListVideoNodes(const std::filesystem::path& devDir) {
  std::vector<std::pair<unsigned long, std::filesystem::path>> found;
  std::error_code ec;
  // An error while opening or advancing the directory stops the scan. Nodes already found are
  // kept.
  for (std::filesystem::directory_iterator it(devDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto n = VideoNodeNumber(it->path().filename().string())) found.emplace_back(*n, it->path());
  }
  // Pairs compare by number first, then by path.
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> nodes;
  for (auto& [n, path] : found) nodes.push_back(std::move(path));
  return nodes;
}

bool IsVideoCaptureNode(const v4l2_capability& caps) {
  const uint32_t nodeCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  return (nodeCaps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

std::string CardName(const v4l2_capability& caps) {
  const auto* card = reinterpret_cast<const char*>(caps.card);
  // strnlen keeps the read inside the array, so a name that fills the whole array without a
  // terminator is still taken whole.
  return std::string(card, strnlen(card, sizeof caps.card));
}

bool IsConvertibleFormat(uint32_t pixelFormat) {
  return pixelFormat == V4L2_PIX_FMT_YUYV || pixelFormat == V4L2_PIX_FMT_NV12 ||
         pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG;
}

std::vector<std::pair<uint32_t, uint32_t>> SizesInRange(const v4l2_frmsize_stepwise& r) {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (const auto& [w, h] : kCommonSizes) {
    if (OnStep(w, r.min_width, r.max_width, r.step_width) &&
        OnStep(h, r.min_height, r.max_height, r.step_height)) {
      sizes.emplace_back(w, h);
    }
  }
  // Fallback: the range's maximum size, used only when both dimensions are nonzero.
  if (sizes.empty() && r.max_width > 0 && r.max_height > 0) sizes.emplace_back(r.max_width, r.max_height);
  return sizes;
}

std::vector<v4l2_fract> IntervalsInRange(const v4l2_frmival_stepwise& r) {
  std::vector<v4l2_fract> intervals;
  // A zero denominator leaves the range undefined, so such a range lists nothing.
  if (r.min.denominator == 0 || r.max.denominator == 0) return intervals;
  for (uint32_t fps : kCommonRates) {
    // min <= 1/fps <= max, compared as fractions.
    const bool notShorter = uint64_t{r.min.numerator} * fps <= r.min.denominator;
    const bool notLonger = uint64_t{r.max.denominator} <= uint64_t{r.max.numerator} * fps;
    if (notShorter && notLonger) intervals.push_back({1, fps});
  }
  // Fallback: the shortest interval, which is the fastest rate.
  if (intervals.empty()) intervals.push_back(r.min);
  return intervals;
}

std::vector<NativeMediaType> ListNativeTypes(IV4l2FormatQuery& query) {
  std::vector<NativeMediaType> types;
  for (uint32_t f = 0;; ++f) {
    const auto format = query.Format(f);
    if (!format) break;
    // Formats that cannot be converted contribute no modes at all.
    if (!IsConvertibleFormat(format->pixelformat)) continue;

    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t s = 0;; ++s) {
      const auto size = query.FrameSize(format->pixelformat, s);
      if (!size) break;
      if (size->type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size->discrete.width, size->discrete.height);
      } else {
        const auto range = SizesInRange(size->stepwise);
        sizes.insert(sizes.end(), range.begin(), range.end());
        break;  // a range is the only entry
      }
    }

    for (const auto& [w, h] : sizes) {
      std::vector<v4l2_fract> intervals;
      for (uint32_t i = 0;; ++i) {
        const auto interval = query.FrameInterval(format->pixelformat, w, h, i);
        if (!interval) break;
        if (interval->type == V4L2_FRMIVAL_TYPE_DISCRETE) {
          intervals.push_back(interval->discrete);
        } else {
          const auto range = IntervalsInRange(interval->stepwise);
          intervals.insert(intervals.end(), range.begin(), range.end());
          break;
        }
      }
      if (intervals.empty()) {
        // Rate 0/0 marks a mode without frame-rate information.
        types.push_back({format->pixelformat, w, h, 0, 0});
        continue;
      }
      // An interval of n/d seconds is a rate of d/n frames per second.
      for (const auto& t : intervals)
        types.push_back({format->pixelformat, w, h, t.denominator, t.numerator});
    }
  }
  return types;
}

bool ConvertToBgrx(const v4l2_pix_format& format, std::span<const uint8_t> buffer, std::span<uint8_t> dst) {
  switch (format.pixelformat) {
    // When bytesperline is 0, the packed stride is used instead: width 641 gives (641+1)/2*4 =
    // 1284 bytes.
    case V4L2_PIX_FMT_YUYV:
      // Some drivers leave bytesperline 0 for packed rows.
      return YuyvToBgrx(buffer, format.width, format.height,
                        format.bytesperline ? format.bytesperline : (format.width + 1) / 2 * 4, dst);
    case V4L2_PIX_FMT_NV12:
      // The NV12 luma stride falls back to the width rounded up to even, so 641 becomes 642.
      return Nv12ToBgrx(buffer, format.width, format.height,
                        format.bytesperline ? format.bytesperline : (format.width + 1) / 2 * 2, dst);
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      // Both JPEG codes are decoded in the same way, as single JPEG images.
      return MjpegToBgrx(buffer, format.width, format.height, dst);
    default:
      return false;
  }
}

}  // namespace Quorvel::Platform::Camera
