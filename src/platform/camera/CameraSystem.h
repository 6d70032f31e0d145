#pragma once
// Picks the camera system of this platform.
#include <filesystem>
#include <memory>

#include "platform/camera/ICameraSystem.h"

namespace Quorvel::Platform::Camera {

// The Video4Linux2 camera system over the /dev/video nodes. Never null.
std::unique_ptr<ICameraSystem> CreateCameraSystem();

// The same over the video nodes of another folder.
std::unique_ptr<ICameraSystem> CreateV4l2CameraSystem(const std::filesystem::path& devDir);

}  // namespace Quorvel::Platform::Camera
