/*
 * Moves data between host bytes and a GPU buffer's host memory: UploadBytes widens each byte to a
 * float, and ReadBytes narrows each 32-bit integer back to one byte.
 */
#include "windows/HostConversions.h"

#include <algorithm>
#include <string>

#include "core/errors/Exceptions.h"

namespace Quorvel::Windows {

void UploadBytes(Platform::Gpu::Buffer& buffer, std::span<const uint8_t> bytes) {
  const std::span<float> dst = buffer.HostFloats();
  // Only the buffer's length is written, so extra input bytes are ignored; a short input is
  // refused before any write.
  if (bytes.size() < dst.size()) {
    throw Core::ArgumentError("GPU upload needs at least " + std::to_string(dst.size()) + " bytes, got " +
                              std::to_string(bytes.size()));
  }
  std::transform(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dst.size()), dst.begin(),
                 [](uint8_t v) { return static_cast<float>(v); });
}

std::vector<uint8_t> ReadBytes(const Platform::Gpu::Buffer& buffer) {
  const std::span<const int32_t> src = buffer.HostInts();
  std::vector<uint8_t> out(src.size());
  std::transform(src.begin(), src.end(), out.begin(),
                 [](int32_t v) { return static_cast<uint8_t>(v & 0xff); });
  return out;
}

}  // namespace Quorvel::Windows
