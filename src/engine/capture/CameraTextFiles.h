#pragma once
// The two files left for the user-interface program: UTF-8 with a byte-order mark, CRLF line ends.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Quorvel::Engine {

// camera_list.txt: one name per line. False when the file cannot be written.
bool WriteCameraList(const std::filesystem::path& textFolder, const std::vector<std::string>& names);

// camera.txt: name, width, height, width, height separated by tabs. False when the file cannot be written.
bool WriteCameraFile(const std::filesystem::path& textFolder, const std::string& name, uint32_t width,
                     uint32_t height);

}  // namespace Quorvel::Engine
