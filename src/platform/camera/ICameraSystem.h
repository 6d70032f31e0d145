#pragma once
// Video capture as the engine needs it: devices with friendly names, a device opened for reading, its
// native capture modes, RGB32 output and synchronous sample reads. The Linux implementation sits on
// Video4Linux2 (CreateCameraSystem); tests use a fake.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Quorvel::Platform::Camera {

// 0 is success; failures are negative. Errno-based failures read 0x8007xxxx, so they print like the
// result codes the engine's messages were written for.
using CameraStatus = int32_t;
inline constexpr CameraStatus kCameraOk = 0;
CameraStatus CameraStatusFromErrno(int error) noexcept;

// A four-character code, lowest byte first ("YUYV" = 'Y' | 'U' << 8 | 'Y' << 16 | 'V' << 24).
constexpr uint32_t FourCc(char a, char b, char c, char d) noexcept {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
inline constexpr uint32_t kSubtypeYuyv = FourCc('Y', 'U', 'Y', 'V');  // this platform's YUY2
inline constexpr uint32_t kSubtypeNv12 = FourCc('N', 'V', '1', '2');
inline constexpr uint32_t kSubtypeMjpeg = FourCc('M', 'J', 'P', 'G');
inline constexpr uint32_t kSubtypeJpeg = FourCc('J', 'P', 'E', 'G');

struct CameraDevice {
  std::string FriendlyName;  // UTF-8; empty when it could not be read
  std::string Path;          // how the system finds the device again (a /dev/video node)
};

// One native capture mode: one pixel format at one frame size and one frame rate. A missing value is 0.
struct NativeMediaType {
  uint32_t Subtype = 0;  // four-character code
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t FrameRateNumerator = 0;  // frames per second = numerator / denominator
  uint32_t FrameRateDenominator = 0;
};

// The type the reader delivers after SetRgb32Output: frame size and default stride (bytes from one row to
// the next, negative for bottom-up images, 0 when not known).
struct CurrentMediaType {
  uint32_t Width = 0;
  uint32_t Height = 0;
  int32_t DefaultStride = 0;
};

// One delivered sample. Bytes() gives its contents as one contiguous block, or nothing when they cannot be
// reached (the sample is then dropped).
class ICameraSample {
 public:
  virtual ~ICameraSample() = default;
  virtual std::optional<std::span<const uint8_t>> Bytes() const = 0;
};

struct SampleRead {
  CameraStatus Status = kCameraOk;        // a failure means: try again
  bool EndOfStream = false;               // the device went away or stopped for good
  std::unique_ptr<ICameraSample> Sample;  // may be empty without a failure (nothing ready yet)
};

// An opened device and its reader, for the first video stream. Used by one thread at a time.
class ICameraReader {
 public:
  virtual ~ICameraReader() = default;
  // The native type at `index`, or nothing when there are no more (or on any failure).
  virtual std::optional<NativeMediaType> GetNativeMediaType(uint32_t index) = 0;
  // Makes native type `index` the current capture mode.
  virtual CameraStatus SetCurrentNativeType(uint32_t index) = 0;
  // Asks for RGB32 (B, G, R, X bytes per pixel) output of the current mode.
  virtual CameraStatus SetRgb32Output() = 0;
  // The delivered type, or nothing when it cannot be read.
  virtual std::optional<CurrentMediaType> GetCurrentMediaType() = 0;
  // Waits for the next sample.
  virtual SampleRead ReadSample() = 0;
};

enum class ActivateFailure {
  None,
  Activate,      // the device could not be opened
  CreateReader,  // the device opened but cannot be read by streaming
};

struct ActivateResult {
  std::unique_ptr<ICameraReader> Reader;  // set when Failure is None
  ActivateFailure Failure = ActivateFailure::None;
};

class ICameraSystem {
 public:
  virtual ~ICameraSystem() = default;
  // Video-capture devices in a stable order; a failed enumeration gives none.
  virtual std::vector<CameraDevice> EnumerateDevices() = 0;
  // Opens the device and a reader over it.
  virtual ActivateResult Activate(const CameraDevice& device) = 0;
};

}  // namespace Quorvel::Platform::Camera
