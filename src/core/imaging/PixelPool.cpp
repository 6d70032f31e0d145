#include "core/imaging/PixelPool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/parallel/WorkerPool.h"

namespace Quorvel::Core::Imaging {
namespace {

using Array = std::vector<uint8_t>;

struct Shelf {
  std::mutex mutex;                            // guards arrays
  std::vector<std::unique_ptr<Array>> arrays;  // oldest first
};

Shelf& TheShelf() {
  static Shelf* shelf = new Shelf;  // never destroyed: images may let go of arrays while the process ends
  return *shelf;
}

// The deleter of every kept array's last reference.
void Shelve(Array* raw) noexcept {
  std::unique_ptr<Array> array(raw);
  std::unique_ptr<Array> dropped;  // freed after the lock is let go
  try {
    Shelf& shelf = TheShelf();
    std::lock_guard lock(shelf.mutex);
    if (shelf.arrays.size() >= PixelPool::kKept) {
      dropped = std::move(shelf.arrays.front());
      shelf.arrays.erase(shelf.arrays.begin());
    }
    shelf.arrays.push_back(std::move(array));
  } catch (...) {
    // No room on the shelf: the array is simply freed.
  }
}

// Chunks of a copy: large enough that a hand-off is cheap beside the copy.
constexpr size_t kCopyGrain = size_t{1} << 18;

}  // namespace

std::shared_ptr<std::vector<uint8_t>> PixelPool::Take(size_t n) {
  if (n < kSmallest) return std::make_shared<Array>(n);
  std::unique_ptr<Array> array;
  {
    Shelf& shelf = TheShelf();
    std::lock_guard lock(shelf.mutex);
    // The newest of that length: most likely still in the caches.
    const auto it = std::find_if(shelf.arrays.rbegin(), shelf.arrays.rend(),
                                 [n](const std::unique_ptr<Array>& a) { return a->size() == n; });
    if (it != shelf.arrays.rend()) {
      array = std::move(*it);
      shelf.arrays.erase(std::next(it).base());
    }
  }
  if (!array) array = std::make_unique<Array>(n);
  // If the control block cannot be made, the constructor hands the array to Shelve.
  return std::shared_ptr<Array>(array.release(), &Shelve);
}

PixelArray PixelPool::CopyOf(std::span<const uint8_t> bytes) {
  auto array = Take(bytes.size());
  CopyBytes(bytes.data(), bytes.size(), array->data());
  return array;
}

size_t PixelPool::Shelved() {
  Shelf& shelf = TheShelf();
  std::lock_guard lock(shelf.mutex);
  return shelf.arrays.size();
}

void CopyBytes(const uint8_t* from, size_t n, uint8_t* to) {
  if (n == 0) return;
  if (n < 2 * kCopyGrain) {
    std::memcpy(to, from, n);
    return;
  }
  const auto chunks = static_cast<int64_t>((n + kCopyGrain - 1) / kCopyGrain);
  Parallel::ParallelFor(chunks, 1, [&](int64_t b, int64_t e) {
    const size_t begin = static_cast<size_t>(b) * kCopyGrain;
    const size_t end = std::min(n, static_cast<size_t>(e) * kCopyGrain);
    std::memcpy(to + begin, from + begin, end - begin);
  });
}

}  // namespace Quorvel::Core::Imaging
