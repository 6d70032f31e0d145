#include "core/imaging/RgbImage.h"

#include <string>

#include "core/errors/Exceptions.h"

namespace Quorvel::Core::Imaging {

RgbImage::RgbImage(int32_t width, int32_t height, PixelArray pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {
  if (!pixels_) throw ArgumentError("pixels");
  // Negative sizes first; then width·height·3 is below 2^64 (at most 3·(2^31 − 1)^2), so the unsigned
  // 64-bit product cannot overflow and a huge size can never pass with a short array.
  if (width < 0 || height < 0 ||
      uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 3 !=
          uint64_t{pixels_->size()}) {
    throw ArgumentError(std::to_string(width) + "x" + std::to_string(height) +
                        "x3 != " + std::to_string(pixels_->size()));
  }
}

RgbImage::RgbImage(int32_t width, int32_t height, std::vector<uint8_t> pixels)
    : RgbImage(width, height, std::make_shared<const std::vector<uint8_t>>(std::move(pixels))) {}

}  // namespace Quorvel::Core::Imaging
