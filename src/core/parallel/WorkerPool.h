#pragma once
// A small persistent pool of worker threads for data-parallel loops. The calling thread takes part in its
// own loop and returns only when every chunk is done, so the library's work still ends on the caller's
// thread; callers split work only across independent output elements, which keeps every result equal to
// the sequential loop.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Quorvel::Core::Parallel {

class WorkerPool {
 public:
  // threads counts the caller: 1 makes every loop run inline, with no worker started.
  explicit WorkerPool(int32_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads a loop may use, the caller included.
  int32_t Threads() const { return threads_; }

  // Calls body(begin, end) on disjoint ranges that cover [0, count), at least `grain` items each except the
  // last. Rethrows the first exception a chunk raised, after every chunk has finished.
  void For(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

  // Workers that are polling for the next loop block at once. For a caller about to wait on work that runs
  // on the same processors (a compute device that is itself the processor), which polling would slow.
  void Rest();

  // The library's pool: QUORVEL_THREADS (integer >= 1, read once per process), else the processors this
  // process may run on. A loop keeps the pool it started on alive until it ends.
  static std::shared_ptr<WorkerPool> Shared();
  // Replaces the library's pool by one of `threads` threads, or of the default count when threads <= 0
  // (benchmarks and tests that compare thread counts); loops already running finish on the old one.
  static void ReplaceShared(int32_t threads);

 private:
  struct Job;
  void WorkerLoop();
  static void RunChunks(Job& job);

  const int32_t threads_;
  std::mutex mutex_;  // guards jobs_, stop_ and sleepers_
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stop_ = false;
  int32_t sleepers_ = 0;  // workers blocked on wake_
  // Bumped whenever a job is queued, so that a worker that has just finished one can watch for the next
  // without taking the lock.
  std::atomic<uint64_t> posted_{0};
  std::atomic<uint64_t> rests_{0};  // bumped by Rest
  std::vector<std::thread> workers_;
};

// WorkerPool::Shared().For(count, grain, body).
void ParallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

// Calls row(y) for every y in [y0, y1) on the shared pool; rowCost (elements per row) sets how many rows a
// chunk needs to be worth a hand-off.
template <class F>
void ForEachRow(int32_t y0, int32_t y1, int64_t rowCost, F&& row) {
  if (y1 <= y0) return;
  const int64_t grain = std::max<int64_t>(1, (int64_t{1} << 15) / std::max<int64_t>(1, rowCost));
  ParallelFor(static_cast<int64_t>(y1) - y0, grain, [&](int64_t b, int64_t e) {
    for (int64_t y = y0 + b; y < y0 + e; ++y) row(static_cast<int32_t>(y));
  });
}

}  // namespace Quorvel::Core::Parallel
