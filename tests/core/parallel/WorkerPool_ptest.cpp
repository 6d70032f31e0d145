#include "core/parallel/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
