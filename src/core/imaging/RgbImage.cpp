#include "core/imaging/RgbImage.h"

#include <string>

#include "core/errors/Exceptions.h"

namespace Quorvel::Core::Imaging {

RgbImage::RgbImage(int32_t width, int32_t height, PixelArray pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {
  if (!pixels_) throw ArgumentError("pixels");
  // Checked in 64 bits so that a huge or negative size can never pass with a short array.
  const int64_t expected = static_cast<int64_t>(width) * height * 3;
  if (width < 0 || height < 0 || expected != static_cast<int64_t>(pixels_->size())) {
    throw ArgumentError(std::to_string(width) + "x" + std::to_string(height) +
                        "x3 != " + std::to_string(pixels_->size()));
  }
}

RgbImage::RgbImage(int32_t width, int32_t height, std::vector<uint8_t> pixels)
    : RgbImage(width, height, std::make_shared<const std::vector<uint8_t>>(std::move(pixels))) {}

}  // namespace Quorvel::Core::Imaging
