#pragma once
// Picks the camera system of this platform.
#include <memory>

#include "platform/camera/ICameraSystem.h"

namespace Quorvel::Platform::Camera {

// The Video4Linux2 camera system over the /dev/video nodes. Never null.
std::unique_ptr<ICameraSystem> CreateCameraSystem();

}  // namespace Quorvel::Platform::Camera
