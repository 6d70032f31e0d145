#pragma once
// The device-independent half of the Video4Linux2 layer: which nodes are cameras, which modes a device
// offers as a flat list, and turning a delivered buffer into RGB32.
#include <linux/videodev2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/camera/ICameraSystem.h"

namespace Quorvel::Platform::Camera {

// The video<N> nodes of `devDir`, ordered by N (so /dev/video2 comes before /dev/video10).
std::vector<std::filesystem::path> ListVideoNodes(const std::filesystem::path& devDir);

// A node that captures video (metadata and output-only nodes are not cameras).
bool IsVideoCaptureNode(const v4l2_capability& caps);
// The driver's card name, up to its terminator.
std::string CardName(const v4l2_capability& caps);

// Pixel formats this layer can turn into RGB32.
bool IsConvertibleFormat(uint32_t pixelFormat);

// The enumeration queries of one device; each gives nothing past its last entry or on failure.
class IV4l2FormatQuery {
 public:
  virtual ~IV4l2FormatQuery() = default;
  virtual std::optional<v4l2_fmtdesc> Format(uint32_t index) = 0;
  virtual std::optional<v4l2_frmsizeenum> FrameSize(uint32_t pixelFormat, uint32_t index) = 0;
  virtual std::optional<v4l2_frmivalenum> FrameInterval(uint32_t pixelFormat, uint32_t width, uint32_t height,
                                                        uint32_t index) = 0;
};

// Sizes listed for a stepwise or continuous range: the common camera sizes inside it (on its steps), or
// its largest size when none fits.
std::vector<std::pair<uint32_t, uint32_t>> SizesInRange(const v4l2_frmsize_stepwise& range);

// Frame intervals listed for a stepwise or continuous range: the common frame rates inside it, or its
// shortest interval when none fits.
std::vector<v4l2_fract> IntervalsInRange(const v4l2_frmival_stepwise& range);

// Every convertible pixel format x frame size x frame interval, in the driver's order. A size without
// interval information gives one mode with no frame rate.
std::vector<NativeMediaType> ListNativeTypes(IV4l2FormatQuery& query);

// The delivered buffer (bytesused bytes) of `format` as RGB32 rows of width * 4 bytes.
bool ConvertToBgrx(const v4l2_pix_format& format, std::span<const uint8_t> buffer, std::span<uint8_t> dst);

}  // namespace Quorvel::Platform::Camera
