// A host that returns from main while its asynchronous handle's worker is inside the de-age inference,
// on fakes (quorvel_exit_host_fake): the worker is held until the exit handlers have run and then goes on
// on what they left, which must be all it needs. Each run is a process of its own and must exit 0, with
// the handle freed first (the free gives up on the busy worker) and without. The build also runs this
// under the sanitizers and ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Quorvel.CApi/HostRuns.h"

namespace {

// Each run fails the same way when something the worker uses is destroyed at exit; several runs catch
// what only goes wrong now and then.
constexpr int kRuns = 20;
constexpr int kTogether = 4;

class AsyncDeageExit : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(AsyncDeageExit, HostReturningFromMainDuringAnInferenceExitsZero) {
  // In the plain build, glibc fills freed memory with a pattern (its per-thread cache, which it would skip,
  // turned off), so that a worker using what the exit freed fails there instead of reading old values.
  ::setenv("MALLOC_PERTURB_", "165", 1);
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
  const auto ends = QuorvelTest::RunHost(QUORVEL_EXIT_HOST_FAKE, {GetParam()}, kRuns, kTogether);
  for (size_t i = 0; i < ends.size(); ++i) {
    ASSERT_TRUE(ends[i].ExitedZero()) << "run " << i << ": " << ends[i].Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(FreedOrKept, AsyncDeageExit, ::testing::Values("free", "keep"));
