#pragma once
// Polls a condition every millisecond until it holds or the patience runs out.
#include <chrono>
#include <thread>

namespace QuorvelTest {

template <class Pred>
bool Eventually(Pred pred, std::chrono::steady_clock::duration patience) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace QuorvelTest
