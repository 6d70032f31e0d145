// The process-wide frame counters of quorvel_process, in a process of their own so they start at zero.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "Quorvel.CApi/BackendFactory.h"
#include "Quorvel.CApi/CApiTestFiles.h"
#include "Quorvel.CApi/QuorvelCApi.h"
#include "Quorvel.CApi/include/quorvel.h"
#include "support/FakeBackendFactory.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::CApi;

namespace {

constexpr int W = 4, H = 2;
constexpr size_t N = size_t(W) * H * 3;

// What the frame step does on the next call.
enum class Step { Plain, WrongSize, Throw, Slow };

}  // namespace

TEST(CApiCounters, CompletedPipelineCallsCountWhateverTheirResultSize) {
  QuorvelTest::ScopedSettings settings;
  QuorvelTest::TempDir tmp;
  QuorvelTest::ScopedTmpDir tmpdir(tmp.Path());
  BackendFactories::SetActiveForTesting(std::make_shared<QuorvelTest::FakeBackendFactory>());

  Step next = Step::Plain;
  QuorvelCApi::SetFrameStepForTesting(
      [&](QuorvelPipeline&, const RgbImage& frame, const ParameterBundle&, const ResidualTriple&) {
        switch (next) {
          case Step::WrongSize:
            return RgbImage(1, 1, std::vector<uint8_t>(3, 0));
          case Step::Throw:
            throw std::runtime_error("pipeline failed");
          case Step::Slow:
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return frame;
          case Step::Plain:
            break;
        }
        return frame;
      });

  EXPECT_EQ(QuorvelCApi::FrameCount(), 0);
  EXPECT_EQ(QuorvelCApi::TotalProcessMs(), 0.0);

  void* h = QuorvelCApi::Init("", nullptr);
  ASSERT_NE(h, nullptr);
  void* gone = QuorvelCApi::Init("", nullptr);
  QuorvelCApi::Free(gone);
  std::vector<uint8_t> in(N, 50), out(N, 0);
  QuorvelParams p;
  std::memset(&p, 0, sizeof p);
  p.Enabled = 1;

  // Status 1, 2 and 3 never reach the pipeline.
  EXPECT_EQ(QuorvelCApi::Process(h, nullptr, W, H, &p, out.data()), 1);
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, 0, &p, out.data()), 2);
  EXPECT_EQ(QuorvelCApi::Process(gone, in.data(), W, H, &p, out.data()), 3);
  EXPECT_EQ(QuorvelCApi::FrameCount(), 0);

  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &p, out.data()), 0);
  EXPECT_EQ(QuorvelCApi::FrameCount(), 1);

  next = Step::Throw;  // status 5: the pipeline call did not complete
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &p, out.data()), 5);
  EXPECT_EQ(QuorvelCApi::FrameCount(), 1);

  next = Step::WrongSize;  // status 4: it completed, with a result of the wrong size
  std::fill(out.begin(), out.end(), 7);
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &p, out.data()), 4);
  EXPECT_EQ(QuorvelCApi::FrameCount(), 2);
  EXPECT_EQ(out, std::vector<uint8_t>(N, 7));  // out untouched

  // A second handle adds to the same counters.
  void* second = QuorvelCApi::InitInfer("", nullptr);
  next = Step::Plain;
  EXPECT_EQ(QuorvelCApi::Process(second, in.data(), W, H, &p, out.data()), 0);
  EXPECT_EQ(QuorvelCApi::FrameCount(), 3);

  // Residual calls never count.
  std::vector<uint8_t> d(QUORVEL_RESIDUAL_BYTES), a(QUORVEL_RESIDUAL_BYTES);
  double bias[3] = {};
  int valid = 0;
  EXPECT_EQ(QuorvelCApi::ProcessResidual(h, in.data(), W, H, &p, d.data(), a.data(), bias, &valid), 0);
  EXPECT_EQ(QuorvelCApi::ComposeCached(h, in.data(), W, H, &p, d.data(), a.data(), bias, out.data()), 0);
  EXPECT_EQ(QuorvelCApi::FrameCount(), 3);

  // The time covers the pipeline call.
  const double before = QuorvelCApi::TotalProcessMs();
  next = Step::Slow;
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &p, out.data()), 0);
  EXPECT_GE(QuorvelCApi::TotalProcessMs() - before, 20.0);
  EXPECT_EQ(QuorvelCApi::FrameCount(), 4);

  QuorvelCApi::SetFrameStepForTesting(nullptr);
  QuorvelCApi::Free(h);
  QuorvelCApi::Free(second);
  BackendFactories::SetActiveForTesting(nullptr);
}
