#include "engine/capture/CameraTextFiles.h"

#include <system_error>

#include "platform/files/PrivateFile.h"

namespace Quorvel::Engine {
namespace {

// Byte-order mark first, every line ended by CR LF, as the user-interface program reads them.
// Written owner-only and never through a planted link.
bool WriteLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::string text = "\xEF\xBB\xBF";
  for (const auto& line : lines) text += line + "\r\n";
  try {
    Platform::WritePrivateFile(path, text);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

bool WriteCameraList(const std::filesystem::path& textFolder, const std::vector<std::string>& names) {
  return WriteLines(textFolder / "camera_list.txt", names);
}

bool WriteCameraFile(const std::filesystem::path& textFolder, const std::string& name, uint32_t width,
                     uint32_t height) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  return WriteLines(textFolder / "camera.txt", {name + "\t" + w + "\t" + h + "\t" + w + "\t" + h});
}

}  // namespace Quorvel::Engine
