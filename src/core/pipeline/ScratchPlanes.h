#pragma once
// Frame-sized working planes that an owner (a pipeline, which serves one thread at a time) keeps from one
// frame to the next, so that the confined passes neither allocate nor clear whole frames per call.
#include <cstddef>
#include <span>
#include <vector>

namespace Quorvel::Core::Pipeline {

class ScratchPlanes {
 public:
  // Plane number `slot`, at least n doubles long. Its contents are whatever the last user left: callers
  // write every element before they read it.
  std::span<double> Doubles(size_t slot, size_t n) { return Plane(planes_, slot, n); }
  // The same for planes of floats (slots of their own).
  std::span<float> Floats(size_t slot, size_t n) { return Plane(floatPlanes_, slot, n); }

 private:
  template <class T>
  static std::span<T> Plane(std::vector<std::vector<T>>& planes, size_t slot, size_t n) {
    if (slot >= planes.size()) planes.resize(slot + 1);
    std::vector<T>& p = planes[slot];
    if (p.size() < n) p.resize(n);
    return {p.data(), n};
  }

  std::vector<std::vector<double>> planes_;
  std::vector<std::vector<float>> floatPlanes_;
};

}  // namespace Quorvel::Core::Pipeline
