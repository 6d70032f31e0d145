#pragma once
#include <chrono>
#include <functional>

namespace Quorvel::Core::Pipeline {

// Milliseconds from a monotonic clock; the pipeline's tests substitute their own clock.
using ClockMs = std::function<double()>;

inline double SteadyClockMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

class Stopwatch {
 public:
  explicit Stopwatch(const ClockMs* clock) : clock_(clock) {}
  void Restart() { start_ = (*clock_)(); }
  double ElapsedMs() const { return (*clock_)() - start_; }

 private:
  const ClockMs* clock_;
  double start_ = 0;
};

}  // namespace Quorvel::Core::Pipeline
