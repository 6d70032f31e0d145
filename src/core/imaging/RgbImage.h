#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Quorvel::Core::Imaging {

// Pixel storage is shared and immutable: "the same image" is the same storage, and a cached
// reference keeps the bytes alive.
using PixelArray = std::shared_ptr<const std::vector<uint8_t>>;

// Packed R,G,B bytes, rows top-down, no padding.
class RgbImage final {
 public:
  RgbImage(int32_t width, int32_t height, PixelArray pixels);
  RgbImage(int32_t width, int32_t height, std::vector<uint8_t> pixels);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  const PixelArray& Pixels() const { return pixels_; }
  std::span<const uint8_t> Bytes() const { return {pixels_->data(), pixels_->size()}; }

  // True when both images share one pixel storage.
  bool SameAs(const RgbImage& other) const { return pixels_ == other.pixels_; }

 private:
  int32_t width_;
  int32_t height_;
  PixelArray pixels_;
};

}  // namespace Quorvel::Core::Imaging
