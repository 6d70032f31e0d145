#include "core/parallel/WorkerPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <utility>

#include "core/parameters/Settings.h"
#include "platform/threads/ThreadName.h"

namespace Quorvel::Core::Parallel {

// One loop: chunks are claimed by index, by the caller and by any idle worker.
struct WorkerPool::Job {
  const std::function<void(int64_t, int64_t)>* body = nullptr;
  int64_t count = 0;
  int64_t chunkSize = 1;
  int64_t chunks = 0;
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> finished{0};
  std::mutex doneMutex;  // guards error; taken to signal doneCv
  std::condition_variable doneCv;
  std::exception_ptr error;
};

namespace {

// How long a thread polls before it blocks. The loops of one frame follow each other within microseconds,
// and waking a blocked thread (a system call on each side, on a virtual machine an interrupt between
// processors) costs more than that.
constexpr std::chrono::microseconds kSpin{250};

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// True once done() holds, false if it still does not after kSpin.
template <class Done>
bool SpinUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (uint32_t i = 1;; ++i) {
    if (done()) return true;
    Relax();
    if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

WorkerPool::WorkerPool(int32_t threads) : threads_(std::max<int32_t>(1, threads)) {
  workers_.reserve(static_cast<size_t>(threads_ - 1));
  for (int32_t i = 1; i < threads_; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  posted_.fetch_add(1, std::memory_order_release);
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::RunChunks(Job& job) {
  for (;;) {
    const int64_t c = job.next.fetch_add(1);
    if (c >= job.chunks) return;
    const int64_t begin = c * job.chunkSize;
    const int64_t end = std::min(job.count, begin + job.chunkSize);
    try {
      (*job.body)(begin, end);
    } catch (...) {
      std::lock_guard lock(job.doneMutex);
      if (!job.error) job.error = std::current_exception();
    }
    if (job.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == job.chunks) {
      // Under the lock, so that a caller between its last check and its wait cannot miss the signal.
      std::lock_guard lock(job.doneMutex);
      job.doneCv.notify_all();
    }
  }
}

void WorkerPool::WorkerLoop() {
  Platform::NameCurrentThread("quorvel-pool");
  uint64_t seen = posted_.load(std::memory_order_acquire);
  for (;;) {
    // The queue is checked under the lock below in any case; the spin only saves the sleep.
    const uint64_t rests = rests_.load(std::memory_order_relaxed);
    SpinUntil([&] {
      return posted_.load(std::memory_order_acquire) != seen ||
             rests_.load(std::memory_order_relaxed) != rests;
    });
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop_) return;
        // A job whose chunks are all claimed needs no more hands; its caller waits for the ones running.
        while (!jobs_.empty() && jobs_.front()->next.load() >= jobs_.front()->chunks) jobs_.pop_front();
        if (!jobs_.empty()) {
          job = jobs_.front();
          break;
        }
        ++sleepers_;
        wake_.wait(lock);
        --sleepers_;
      }
      seen = posted_.load(std::memory_order_acquire);
    }
    RunChunks(*job);
  }
}

void WorkerPool::Rest() {
  rests_.fetch_add(1, std::memory_order_relaxed);
}

void WorkerPool::For(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
  if (count <= 0) return;
  grain = std::max<int64_t>(1, grain);
  // A few chunks per thread even out uneven rows without making chunks too small to be worth a hand-off.
  const int64_t target = static_cast<int64_t>(threads_) * 4;
  const int64_t chunkSize = std::max(grain, (count + target - 1) / target);
  const int64_t chunks = (count + chunkSize - 1) / chunkSize;
  if (threads_ == 1 || chunks == 1) {
    body(0, count);
    return;
  }

  auto job = std::make_shared<Job>();
  job->body = &body;
  job->count = count;
  job->chunkSize = chunkSize;
  job->chunks = chunks;
  bool anyAsleep = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(job);
    posted_.fetch_add(1, std::memory_order_release);
    anyAsleep = sleepers_ > 0;
  }
  // Workers still polling see the job without a system call.
  if (anyAsleep) wake_.notify_all();
  RunChunks(*job);
  const auto allDone = [&] { return job->finished.load(std::memory_order_acquire) == job->chunks; };
  if (!SpinUntil(allDone)) {
    std::unique_lock lock(job->doneMutex);
    job->doneCv.wait(lock, allDone);
  }
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find(jobs_.begin(), jobs_.end(), job);
    if (it != jobs_.end()) jobs_.erase(it);
  }
  std::exception_ptr error;
  {
    std::lock_guard lock(job->doneMutex);
    error = job->error;
  }
  if (error) std::rethrow_exception(error);
}

namespace {

int32_t MachineThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int32_t>(hw) : 1;
}

// Guards the shared pool pointer; held only to copy or swap it. Neither is ever destroyed: a worker of the
// library (a de-ageing worker left running) may still start loops while the process exits.
std::mutex& SharedLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<WorkerPool>& SharedSlot() {
  static auto* pool = new std::shared_ptr<WorkerPool>;
  return *pool;
}

int32_t DefaultThreads() {
  // More threads than this bound only add hand-offs for frame-sized loops.
  return Parameters::Settings::Integer("QUORVEL_THREADS", std::min(MachineThreads(), 64),
                                       [](int32_t v) { return v >= 1 && v <= 256; });
}

}  // namespace

std::shared_ptr<WorkerPool> WorkerPool::Shared() {
  std::lock_guard lock(SharedLock());
  std::shared_ptr<WorkerPool>& slot = SharedSlot();
  if (!slot) slot = std::make_shared<WorkerPool>(DefaultThreads());
  return slot;
}

void WorkerPool::ReplaceShared(int32_t threads) {
  auto fresh = std::make_shared<WorkerPool>(threads > 0 ? threads : DefaultThreads());
  std::shared_ptr<WorkerPool> old;
  {
    std::lock_guard lock(SharedLock());
    old = std::exchange(SharedSlot(), std::move(fresh));
  }
  // The old pool's threads join here, outside the lock, once no loop holds it any more.
}

void ParallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
  WorkerPool::Shared()->For(count, grain, body);
}

}  // namespace Quorvel::Core::Parallel
