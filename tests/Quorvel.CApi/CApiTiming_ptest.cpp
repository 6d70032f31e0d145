// The timing line as quorvel_process writes it, counted over the whole process: in a process of its own
// so the count starts at zero.
#include <gtest/gtest.h>

#include <cstring>

#include "Quorvel.CApi/BackendFactory.h"
#include "Quorvel.CApi/CApiTestFiles.h"
#include "Quorvel.CApi/QuorvelCApi.h"
#include "Quorvel.CApi/TimingLine.h"
#include "Quorvel.CApi/include/quorvel.h"
#include "support/FakeBackendFactory.h"
#include "support/NumericLocale.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::CApi;
using QuorvelTest::ReadFile;

namespace {

constexpr int W = 4, H = 2;
constexpr size_t N = size_t(W) * H * 3;

enum class Step { Plain, WrongSize, Throw };

// The line that frame count n should show for fields 1 to 3, with the given separator.
std::string Head(int64_t n, const std::string& separator) {
  const double avg = QuorvelCApi::TotalProcessMs() / static_cast<double>(n);
  return "frames=" + std::to_string(n) + " avgProcessMs=" + TimingLine::Fixed(avg, 1, separator) +
         " fps~=" + TimingLine::Fixed(1000.0 / avg, 1, separator) + " twoPass=off ";
}

}  // namespace

TEST(CApiTiming, RewrittenAfterEverySixtiethCountedFrameOfTheProcess) {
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
          case Step::Plain:
            break;
        }
        return frame;
      });

  // Two handles share the one count.
  void* a = QuorvelCApi::Init("", nullptr);
  void* b = QuorvelCApi::InitInfer("", nullptr);
  void* gone = QuorvelCApi::Init("", nullptr);
  ASSERT_TRUE(a && b && gone);
  QuorvelCApi::Free(gone);
  std::vector<uint8_t> in(N, 50), out(N, 0);
  QuorvelParams p;
  std::memset(&p, 0, sizeof p);
  p.Enabled = 1;
  int calls = 0;
  // One call that the pipeline completes, on the two handles in turn.
  auto counted = [&] {
    ++calls;
    return QuorvelCApi::Process(calls % 2 ? a : b, in.data(), W, H, &p, out.data());
  };

  const auto defaultFile = tmp / TimingLine::kFileName;
  for (int i = 1; i <= 59; ++i) {
    if (i == 30) {
      // Calls that end with 1, 2, 3 or 5 are not counted.
      EXPECT_EQ(QuorvelCApi::Process(a, nullptr, W, H, &p, out.data()), 1);
      EXPECT_EQ(QuorvelCApi::Process(a, in.data(), 0, H, &p, out.data()), 2);
      EXPECT_EQ(QuorvelCApi::Process(gone, in.data(), W, H, &p, out.data()), 3);
      next = Step::Throw;
      EXPECT_EQ(counted(), 5);
      --calls;
      next = Step::Plain;
    }
    // A result of the wrong size still counts.
    next = i == 40 ? Step::WrongSize : Step::Plain;
    ASSERT_EQ(counted(), i == 40 ? 4 : 0);
  }
  next = Step::Plain;
  EXPECT_EQ(QuorvelCApi::FrameCount(), 59);
  EXPECT_FALSE(std::filesystem::exists(defaultFile));

  ASSERT_EQ(counted(), 0);
  const auto sixty = ReadFile(defaultFile);
  ASSERT_TRUE(sixty);
  EXPECT_EQ(sixty->rfind(Head(60, "."), 0), 0u) << *sixty;
  EXPECT_NE(sixty->find(" runFullRatio=0.00 "), std::string::npos) << *sixty;
  EXPECT_EQ(sixty->find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(std::count(sixty->begin(), sixty->end(), ' '), 18);

  ASSERT_EQ(counted(), 0);
  EXPECT_EQ(ReadFile(defaultFile), sixty);

  // The variable is read at every write; the named file is replaced whole, in the locale's format.
  QuorvelTest::TempDir other;
  const auto named = other / "timing.txt";
  QuorvelTest::WriteFile(named, std::string(2000, '#'));
  settings.Set("QUORVEL_TIMING_FILE", named.string());
  while (calls < 119) ASSERT_EQ(counted(), 0);
  EXPECT_EQ(ReadFile(named), std::string(2000, '#'));
  {
    QuorvelTest::ScopedNumericLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.Ok());
    ASSERT_EQ(counted(), 0);
  }
  const auto hundredTwenty = ReadFile(named);
  ASSERT_TRUE(hundredTwenty);
  EXPECT_EQ(hundredTwenty->rfind(Head(120, ","), 0), 0u) << *hundredTwenty;
  EXPECT_NE(hundredTwenty->find(" runFullRatio=0,00 "), std::string::npos) << *hundredTwenty;
  EXPECT_EQ(hundredTwenty->find('#'), std::string::npos);
  EXPECT_EQ(ReadFile(defaultFile), sixty);

  // A folder that does not exist: nothing is written anywhere and every frame goes on.
  settings.Set("QUORVEL_TIMING_FILE", (other / "missing" / "timing.txt").string());
  while (calls < 180) ASSERT_EQ(counted(), 0);
  EXPECT_EQ(QuorvelCApi::FrameCount(), 180);
  EXPECT_FALSE(std::filesystem::exists(other / "missing"));
  EXPECT_EQ(ReadFile(named), hundredTwenty);
  EXPECT_EQ(ReadFile(defaultFile), sixty);

  QuorvelCApi::SetFrameStepForTesting(nullptr);
  QuorvelCApi::Free(a);
  QuorvelCApi::Free(b);
  BackendFactories::SetActiveForTesting(nullptr);
}
