#include "core/parallel/WorkerPool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/ThreadName.h"

using Quorvel::Core::Parallel::WorkerPool;

TEST(WorkerPool, EveryIndexRunsOnceForAnyCountAndGrain) {
  struct Case {
    int32_t threads;
    int64_t count, grain;
  };
  const Case cases[] = {{4, 0, 1},       {4, 1, 1},  {4, 7, 1}, {4, 1000, 3},
                        {3, 1001, 1000}, {8, 97, 1}, {1, 50, 1}};
  for (const Case& c : cases) {
    WorkerPool pool(c.threads);
    std::vector<std::atomic<int>> hits(static_cast<size_t>(c.count));
    std::atomic<int64_t> smallest{c.count + 1};
    pool.For(c.count, c.grain, [&](int64_t b, int64_t e) {
      ASSERT_LT(b, e);
      if (e < c.count) {
        int64_t s = smallest.load();
        while (e - b < s && !smallest.compare_exchange_weak(s, e - b)) {
        }
      }
      for (int64_t i = b; i < e; ++i) hits[static_cast<size_t>(i)]++;
    });
    for (int64_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << i;
    // Chunks other than the last are never smaller than the grain.
    if (smallest.load() <= c.count) {
      EXPECT_GE(smallest.load(), c.grain);
    }
  }
}

TEST(WorkerPool, OneThreadRunsOnTheCaller) {
  WorkerPool pool(1);
  std::set<std::thread::id> seen;
  pool.For(100, 1, [&](int64_t, int64_t) { seen.insert(std::this_thread::get_id()); });
  EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(WorkerPool, AWorkerTakesAChunkAndCarriesItsName) {
  // Two chunks: whichever thread takes the first waits until another thread has taken the second, so a
  // worker must take part.
  WorkerPool pool(2);
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::string> names;
  bool secondStarted = false;
  pool.For(2, 1, [&](int64_t b, int64_t) {
    std::unique_lock guard(lock);
    names.push_back(Quorvel::Platform::CurrentThreadName());
    if (b == 1) {
      secondStarted = true;
      cv.notify_all();
    } else {
      cv.wait_for(guard, std::chrono::seconds(30), [&] { return secondStarted; });
    }
  });
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(secondStarted);
  const std::string caller = Quorvel::Platform::CurrentThreadName();
  EXPECT_NE(names[0] == caller ? names[1] : names[0], caller);
  EXPECT_TRUE(names[0] == "quorvel-pool" || names[1] == "quorvel-pool");
}

TEST(WorkerPool, WorkersJoinLoopsWhetherTheyArePollingOrAsleep) {
  // Each loop has two chunks, and whichever thread takes the first waits for another thread to take the
  // second, so every loop needs a worker. Loops back to back find the workers still polling; after a pause,
  // or when told to rest, they have gone to sleep and must be woken.
  enum class Gap { None, Pause, Rest };
  for (const Gap gap : {Gap::None, Gap::Pause, Gap::Rest}) {
    const auto pause = std::chrono::milliseconds(gap == Gap::Pause ? 20 : 0);
    WorkerPool pool(3);
    for (int round = 0; round < 10; ++round) {
      std::this_thread::sleep_for(pause);
      if (gap == Gap::Rest) pool.Rest();
      std::mutex lock;
      std::condition_variable cv;
      bool secondStarted = false;
      std::set<std::thread::id> threads;
      pool.For(2, 1, [&](int64_t b, int64_t) {
        std::unique_lock guard(lock);
        threads.insert(std::this_thread::get_id());
        if (b == 1) {
          secondStarted = true;
          cv.notify_all();
        } else {
          cv.wait_for(guard, std::chrono::seconds(30), [&] { return secondStarted; });
        }
      });
      EXPECT_TRUE(secondStarted) << "pause " << pause.count() << " ms, round " << round;
      EXPECT_EQ(threads.size(), 2u);
    }
  }
}

TEST(WorkerPool, AnExceptionReachesTheCallerAfterTheLoop) {
  WorkerPool pool(4);
  std::atomic<int> done{0};
  EXPECT_THROW(pool.For(64, 1,
                        [&](int64_t b, int64_t e) {
                          if (b <= 10 && 10 < e) throw std::runtime_error("chunk failed");
                          done += static_cast<int>(e - b);
                        }),
               std::runtime_error);
  // The pool stays usable.
  std::atomic<int64_t> sum{0};
  pool.For(100, 1, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) sum += i;
  });
  EXPECT_EQ(sum.load(), 4950);
}

TEST(WorkerPool, CallersOnSeveralThreadsShareOnePool) {
  WorkerPool pool(4);
  std::vector<std::thread> callers;
  std::atomic<bool> wrong{false};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        std::vector<int> v(257, 0);
        pool.For(257, 1, [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; ++i) v[static_cast<size_t>(i)] = t + round;
        });
        for (int x : v)
          if (x != t + round) wrong = true;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_FALSE(wrong.load());
}

TEST(WorkerPool, SharedPoolCanBeReplaced) {
  WorkerPool::ReplaceShared(1);
  EXPECT_EQ(WorkerPool::Shared()->Threads(), 1);
  WorkerPool::ReplaceShared(3);
  EXPECT_EQ(WorkerPool::Shared()->Threads(), 3);
  WorkerPool::ReplaceShared(0);
  EXPECT_GE(WorkerPool::Shared()->Threads(), 1);
}

namespace {

using Clock = std::chrono::steady_clock;

// Fails the process instead of letting a test hang: a loop that has not returned after this long waits
// for a wake-up that never comes.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds quiet) : quiet_(quiet), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Called after each loop.
  void Progress() { progress_.fetch_add(1, std::memory_order_relaxed); }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    uint64_t seen = progress_.load();
    auto last = Clock::now();
    while (!stop_) {
      cv_.wait_for(lock, std::chrono::milliseconds(50));
      const uint64_t now = progress_.load();
      if (now != seen) {
        seen = now;
        last = Clock::now();
      } else if (Clock::now() - last > quiet_) {
        std::fprintf(stderr, "no loop returned for %lld s after %llu loops: a caller missed its wake-up\n",
                     static_cast<long long>(quiet_.count()), static_cast<unsigned long long>(seen));
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  const std::chrono::seconds quiet_;
  std::atomic<uint64_t> progress_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// Times the calling thread has gone to sleep (voluntary context switches).
int64_t Sleeps() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

void BusyUntil(Clock::time_point until) {
  while (Clock::now() < until) {
  }
}

}  // namespace

// Several callers run many short loops on one pool, some of whose chunks throw and some of which outlast
// the callers' polling, so that callers and workers go to sleep and wake each other in every order. Each
// loop covers its range once and reports its own exception, and none is left waiting.
TEST(WorkerPool, ManyShortLoopsFromSeveralCallersAllReturn) {
  constexpr int kCallers = 4, kLoops = 1500;
  WorkerPool pool(4);
  Watchdog watchdog(std::chrono::seconds(10));
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      uint32_t seed = 12345u + static_cast<uint32_t>(t);
      const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
      for (int loop = 0; loop < kLoops; ++loop) {
        const int64_t count = 2 + next() % 40;
        const bool throws = loop % 3 == 0;
        // Up to 400 microseconds a chunk: some loops end while their caller still polls, some after it
        // has gone to sleep.
        const auto work = std::chrono::microseconds(next() % 3 == 0 ? next() % 400 : 0);
        std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
        bool caught = false;
        try {
          pool.For(count, 1, [&](int64_t b, int64_t e) {
            BusyUntil(Clock::now() + work);
            for (int64_t i = b; i < e; ++i) hits[static_cast<size_t>(i)]++;
            if (throws && b == 0) throw std::runtime_error("chunk failed");
          });
        } catch (const std::runtime_error&) {
          caught = true;
        }
        if (caught != throws) wrong++;
        for (auto& h : hits) {
          if (h.load() != 1) wrong++;
        }
        watchdog.Progress();
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The moment that a done signal must not miss: a caller has polled for the last time, found its loop
// unfinished and is on its way to sleep, when the last chunk ends on a worker. Each loop has the caller's
// own chunk and one worker chunk that ends a chosen time after the caller's; the time is steered, loop by
// loop, to where the caller just stops polling and goes to sleep (a voluntary context switch during the
// loop tells), and then spread a little around it. A signal sent without the lock that the caller holds from
// its last look until it sleeps is lost there, and the caller never returns.
TEST(WorkerPool, ALoopEndingJustAsItsCallerGoesToSleepStillReturns) {
  // On a quiet machine most of the first kLoops loops reach the edge. On a busy one the two threads often
  // miss each other, so loops go on until as many have reached it as the quiet machine's do, or the budget
  // runs out.
  constexpr int kLoops = 3000, kSteered = kLoops / 2, kSlept = kLoops / 10;
  constexpr auto kBudget = std::chrono::seconds(15);
  // Two threads that keep missing each other have been stacked on one processor: the scheduler tends to
  // move a woken thread to the one of the thread that woke it, and keeps them there. A fresh pool's worker
  // starts afresh.
  constexpr int kMissesInARow = 20;
  Watchdog watchdog(std::chrono::seconds(10));
  const auto caller = std::this_thread::get_id();
  std::atomic<int64_t> callerDone{0}, workerDone{0};  // nanoseconds since the epoch of Clock; 0 = not yet
  const auto ns = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };

  double target = 0;  // microseconds after the caller's chunk at which the worker's chunk ends
  double step = 32;   // halved whenever the caller's side of the edge changes, down to a quarter
  bool lastSlept = false;
  uint32_t seed = 7;
  int loops = 0, met = 0, slept = 0, steered = 0, pools = 0, missesInARow = 0;
  const auto reached = [&] { return steered > kSteered && slept > kSlept; };
  std::unique_ptr<WorkerPool> pool;
  const auto began = Clock::now();
  for (; (loops < kLoops || !reached()) && Clock::now() - began < kBudget; ++loops) {
    if (!pool || missesInARow >= kMissesInARow) {
      pool.reset();
      pool = std::make_unique<WorkerPool>(2);
      ++pools;
      missesInARow = 0;
    }
    seed = seed * 1664525u + 1013904223u;
    const double spread = step > 0.25 ? 0 : (static_cast<double>(seed % 4001) / 1000.0 - 2.0);
    const auto delay = std::chrono::nanoseconds(static_cast<int64_t>(std::max(0.0, target + spread) * 1000));
    callerDone = 0;
    workerDone = 0;
    std::atomic<bool> twoThreads{true}, workerStarted{false};
    const int64_t sleepsBefore = Sleeps();
    pool->For(2, 1, [&](int64_t, int64_t) {
      // Each side waits for the other a little: a thread that took both chunks has no partner.
      const auto giveUp = Clock::now() + std::chrono::milliseconds(2);
      if (std::this_thread::get_id() == caller) {
        while (!workerStarted) {
          if (Clock::now() > giveUp) {
            twoThreads = false;
            break;
          }
        }
        callerDone = ns(Clock::now());
        return;
      }
      workerStarted = true;
      int64_t start = 0;
      while ((start = callerDone.load()) == 0) {
        if (Clock::now() > giveUp) {
          twoThreads = false;
          return;
        }
      }
      BusyUntil(Clock::time_point(std::chrono::nanoseconds(start)) + delay);
      workerDone = ns(Clock::now());
    });
    const int64_t sleeps = Sleeps() - sleepsBefore;
    watchdog.Progress();
    if (!twoThreads || workerDone == 0) {
      ++missesInARow;
      continue;
    }
    missesInARow = 0;
    ++met;
    const bool wasAsleep = sleeps > 0;
    slept += wasAsleep;
    if (wasAsleep != lastSlept && step > 0.25) step /= 2;
    lastSlept = wasAsleep;
    target = std::clamp(target + (wasAsleep ? -step : step), 0.0, 20000.0);
    if (step <= 0.25) steered++;
  }
  // Unless the steering reached the edge and stayed there, with callers put to sleep and woken many times,
  // the test has not looked.
  if (!reached()) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    GTEST_SKIP() << "the machine let " << steered << " of " << loops << " loops reach the edge (" << met
                 << " had both threads, on " << pools << " pools), " << slept << " of them asleep, in "
                 << took.count() << " ms; the test needs more than " << kSteered << " and " << kSlept;
  }
}
