#pragma once
// Frame-sized byte arrays kept from one frame to the next. Every frame makes several whole-frame arrays
// (the caller's frame, each stage's output); taking them fresh costs a clear of every byte and, for arrays
// the allocator maps anew, a page fault on each first touch, all on the calling thread. An array taken here
// goes back on a shelf when the last image sharing it lets go, and the next array of that length is that one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/imaging/RgbImage.h"

namespace Quorvel::Core::Imaging {

class PixelPool {
 public:
  // Arrays shorter than this are made fresh (and zeroed): too small to be worth keeping.
  static constexpr size_t kSmallest = size_t{1} << 16;
  // Arrays kept on the shelf at most; the one shelved longest ago goes first.
  static constexpr size_t kKept = 6;

  // An array of n bytes. Its contents are unspecified (a kept array holds an earlier frame's bytes):
  // the caller writes every byte before anything reads it.
  static std::shared_ptr<std::vector<uint8_t>> Take(size_t n);

  // A new array holding `bytes`, copied in parallel chunks on the worker pool.
  static PixelArray CopyOf(std::span<const uint8_t> bytes);

  // Arrays on the shelf now (tests).
  static size_t Shelved();
};

// Copies n bytes from `from` to `to` (which must not overlap) in chunks on the worker pool.
void CopyBytes(const uint8_t* from, size_t n, uint8_t* to);

}  // namespace Quorvel::Core::Imaging
