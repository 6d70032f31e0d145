#include "platform/camera/ICameraSystem.h"

namespace Quorvel::Platform::Camera {

CameraStatus CameraStatusFromErrno(int error) noexcept {
  // Same shape as a system error wrapped into a failure result: severity bit, facility 7, the code.
  const uint32_t code = 0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu);
  return static_cast<CameraStatus>(code);
}

}  // namespace Quorvel::Platform::Camera
