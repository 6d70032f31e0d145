#pragma once
// Start-up of the camera: enumeration and camera_list.txt, camera choice, activation, capture-mode choice,
// RGB32 output, the capture size and camera.txt, the 1280x720 minimum, the downscale factor and sizes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "engine/capture/CaptureGeometry.h"
#include "engine/capture/EngineEnvironment.h"
#include "platform/camera/ICameraSystem.h"

namespace Quorvel::Engine {

struct CameraStartupResult {
  // 0: go on with start-up; otherwise the process's exit code (1 failure, 20 below the minimum), with its
  // "engine: " line already written.
  int ExitCode = 1;

  size_t CameraIndex = 0;  // in enumeration order
  std::string CameraName;  // UTF-8, at most 255 UTF-16 units
  // Set only when ExitCode is 0; the capture thread takes it over.
  std::unique_ptr<Platform::Camera::ICameraReader> Reader;

  // Capture size, stride, DS and processing size (after exit 20 only the capture size and stride).
  CaptureGeometry Geometry;
  std::string FourCc;  // of the chosen native mode, for the start line
  bool PublishHd = false;
  uint32_t PublishWidth = 0;
  uint32_t PublishHeight = 0;
  bool Resample = false;  // publish through the bilinear resampler (processing size != publishing size)
};

// Runs the camera steps of start-up once. Text files go into `textFolder` (skipped when they cannot be
// written); messages go to `out`, which is flushed after the below-minimum message.
CameraStartupResult StartCamera(Platform::Camera::ICameraSystem& cameras,
                                const std::filesystem::path& textFolder, std::ostream& out,
                                const EngineEnvironment& environment = EngineEnvironment::Process());

}  // namespace Quorvel::Engine
