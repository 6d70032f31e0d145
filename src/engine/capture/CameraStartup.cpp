/*
 * Brings up the camera: it lists the devices and writes the real ones for the user-interface
 * program, picks one and activates it, chooses a native capture mode, asks for RGB32 and reads
 * back the delivered size, then derives the processing and publishing sizes. A failing step prints
 * one line and returns a nonzero ExitCode: 1, or 20 below 1280x720. Only full success moves the
 * reader into the result, with ExitCode 0.
 */
#include "engine/capture/CameraStartup.h"

#include <cstdio>
#include <vector>

#include "engine/capture/CameraChoice.h"
#include "engine/capture/CameraTextFiles.h"
#include "engine/capture/CaptureModeChoice.h"
#include "engine/capture/CaptureSizes.h"

namespace Quorvel::Engine {
namespace {

namespace Cam = Platform::Camera;

// Every other field of the result keeps its default.
CameraStartupResult Fail(std::ostream& out, const std::string& line, int exitCode = 1) {
  out << line;
  CameraStartupResult r;
  r.ExitCode = exitCode;
  return r;
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

CameraStartupResult StartCamera(Cam::ICameraSystem& cameras, const std::filesystem::path& textFolder,
                                std::ostream& out, const EngineEnvironment& environment) {
  // Enumeration and the list of real cameras for the user-interface program.
  const std::vector<Cam::CameraDevice> devices = cameras.EnumerateDevices();
  std::vector<std::string> names, realNames;
  for (const auto& d : devices) {
    // names keeps every device, so the chosen index also indexes devices.
    names.push_back(d.FriendlyName);
    if (!is_virtual_camera_name(d.FriendlyName)) realNames.push_back(d.FriendlyName);
  }
  WriteCameraList(textFolder, realNames);

  const auto chosen = ChooseCamera(names, PreferredCameraName(environment.Get("QUORVEL_CAMERA")));
  if (!chosen) return Fail(out, "engine: no real camera (only virtual/none)\n");

  CameraStartupResult result;
  result.CameraIndex = *chosen;
  // The stored name is cut to 255 UTF-16 units on a character boundary.
  result.CameraName = TruncateUtf16(names[*chosen], 255);

  Cam::ActivateResult activated = cameras.Activate(devices[*chosen]);
  if (activated.Failure == Cam::ActivateFailure::CreateReader) {
    return Fail(out, "engine: source reader create failed\n");
  }
  if (activated.Failure != Cam::ActivateFailure::None || !activated.Reader) {
    return Fail(out, "engine: camera activate failed\n");
  }
  Cam::ICameraReader& reader = *activated.Reader;

  result.PublishHd = PublishHdFromValue(environment.Get("QUORVEL_PUBLISH_HD"));

  // Capture-mode choice over the native types, in the reader's order.
  std::vector<CaptureMode> modes;
  // Types are requested in order until the reader returns none, so a mode index equals the
  // reader's native type index.
  for (uint32_t index = 0;; ++index) {
    const auto type = reader.GetNativeMediaType(index);
    if (!type) break;
    modes.push_back(MakeCaptureMode(type->Subtype, type->Width, type->Height, type->FrameRateNumerator,
                                    type->FrameRateDenominator));
  }
  const auto modeIndex = ChooseCaptureMode(modes, result.PublishHd);
  if (!modeIndex) return Fail(out, "engine: camera offers no usable video modes\n");
  uint32_t subtype = modes[*modeIndex].Subtype;
  // A mode whose subtype is 0 has the native type read again for its subtype.
  if (subtype == 0) {
    if (const auto type = reader.GetNativeMediaType(static_cast<uint32_t>(*modeIndex)))
      subtype = type->Subtype;
  }
  // A mode the device then refuses shows in the RGB32 step or the delivered size.
  (void)reader.SetCurrentNativeType(static_cast<uint32_t>(*modeIndex));

  // RGB32 output and the capture size.
  const Cam::CameraStatus rgb = reader.SetRgb32Output();
  if (rgb < 0) {
    return Fail(out,
                "engine: camera will not provide RGB32 (hr=0x" + Hex8(static_cast<uint32_t>(rgb)) + ")\n");
  }
  uint32_t width = 0, height = 0;
  int32_t stride = 0;
  if (const auto current = reader.GetCurrentMediaType()) {
    width = current->Width;
    height = current->Height;
    stride = current->DefaultStride;
  }
  if (width < 2 || height < 2) {
    return Fail(
        out, "engine: bad camera dimensions " + std::to_string(width) + "x" + std::to_string(height) + "\n");
  }
  // A zero stride is taken as tightly packed RGB32: 1280 wide gives 5120 bytes.
  if (stride == 0) stride = static_cast<int32_t>(width * 4);
  result.FourCc = FourCharCodeText(subtype);

  // Written before the minimum check, so that it also names a refused camera.
  WriteCameraFile(textFolder, result.CameraName, width, height);

  // Below the minimum, only the capture geometry is filled in, and the reader is left out of the
  // result.
  if (width < 1280 || height < 720) {
    out << "engine: camera " << width << "x" << height
        << " is below the 1280x720 minimum -- refusing to start (CAMERA_BELOW_MIN)\n";
    out.flush();
    result.Geometry.CaptureWidth = width;
    result.Geometry.CaptureHeight = height;
    result.Geometry.Stride = stride;
    result.ExitCode = 20;
    return result;
  }

  // QUORVEL_DOWNSCALE and the HD choice shape the processing and publishing sizes.
  const FrameSizes sizes =
      ComputeFrameSizes(width, height, result.PublishHd, environment.Get("QUORVEL_DOWNSCALE"));
  result.Geometry.CaptureWidth = width;
  result.Geometry.CaptureHeight = height;
  result.Geometry.Stride = stride;
  result.Geometry.Downscale = sizes.Downscale;
  result.Geometry.ProcessingWidth = sizes.ProcessingWidth;
  result.Geometry.ProcessingHeight = sizes.ProcessingHeight;
  result.PublishWidth = sizes.PublishWidth;
  result.PublishHeight = sizes.PublishHeight;
  result.Resample = sizes.Resample;
  // The reader leaves `activated` only here, on success.
  result.Reader = std::move(activated.Reader);
  result.ExitCode = 0;
  return result;
}

}  // namespace Quorvel::Engine
