// The timing line as quorvel_process writes it, counted over the whole process: in a process of its own
// so the count starts at zero.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "Quorvel.CApi/BackendFactory.h"
#include "Quorvel.CApi/CApiTestFiles.h"
#include "Quorvel.CApi/QuorvelCApi.h"
#include "Quorvel.CApi/TimingLine.h"
#include "Quorvel.CApi/include/quorvel.h"
#include "support/FakeBackendFactory.h"
#include "support/FileSizeLimit.h"
#include "support/NumericLocale.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::CApi;
using QuorvelTest::ReadFile;

namespace {

constexpr int W = 4, H = 2;
constexpr size_t N = size_t(W) * H * 3;

enum class Step { Plain, WrongSize, Throw };

// Counts the files renamed into one folder under one name: the timing file is replaced by a rename, so each
// write of the line is one rename onto its name. Both halves of each rename are watched: the kernel merges
// an event into the one before it when they are alike, and the half that leaves sits between two arrivals.
class RenameCount {
 public:
  explicit RenameCount(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ok_ = fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO) >= 0;
  }
  ~RenameCount() {
    if (fd_ >= 0) ::close(fd_);
  }
  RenameCount(const RenameCount&) = delete;
  RenameCount& operator=(const RenameCount&) = delete;
  bool Ok() const { return ok_; }

  // Renames onto name since the last call; -1 when events were lost.
  int Take(const std::string& name) {
    alignas(inotify_event) char buffer[64 * 1024];
    int count = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return count;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->mask & IN_Q_OVERFLOW) return -1;
        if ((e->mask & IN_MOVED_TO) && e->len > 0 && name == e->name) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_;
  bool ok_ = false;
};

// Lets frames go through the pipeline call untouched.
void PlainFrameStep() {
  QuorvelCApi::SetFrameStepForTesting([](QuorvelPipeline&, const RgbImage& frame, const ParameterBundle&,
                                         const ResidualTriple&) { return frame; });
}

// Sliders of a call that the pipeline runs: enabled, every other value 0.
QuorvelParams EnabledParams() {
  QuorvelParams p;
  std::memset(&p, 0, sizeof p);
  p.Enabled = 1;
  return p;
}

// The line that frame count n should show for fields 1 to 3, with the given separator.
std::string Head(int64_t n, const std::string& separator) {
  const double avg = QuorvelCApi::TotalProcessMs() / static_cast<double>(n);
  return "frames=" + std::to_string(n) + " avgProcessMs=" + TimingLine::Fixed(avg, 1, separator) +
         " fps~=" + TimingLine::Fixed(1000.0 / avg, 1, separator) + " twoPass=off ";
}

// Fake backends and a fresh folder for each test; the pipeline call and the backends are put back after it,
// whichever way it ends.
class CApiTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    BackendFactories::SetActiveForTesting(std::make_shared<QuorvelTest::FakeBackendFactory>());
  }
  void TearDown() override {
    QuorvelCApi::SetFrameStepForTesting(nullptr);
    BackendFactories::SetActiveForTesting(nullptr);
  }
  // Frames pass untouched and the line goes to "timing.txt" in the test's folder, whose path this returns.
  std::filesystem::path PlainFramesToTimingFile() {
    const auto file = tmp / "timing.txt";
    settings.Set("QUORVEL_TIMING_FILE", file.string());
    PlainFrameStep();
    return file;
  }

  QuorvelTest::ScopedSettings settings;
  QuorvelTest::TempDir tmp;
};

}  // namespace

TEST_F(CApiTiming, RewrittenAfterEverySixtiethCountedFrameOfTheProcess) {
  QuorvelTest::ScopedTmpDir tmpdir(tmp.Path());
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
  const QuorvelParams p = EnabledParams();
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

  QuorvelCApi::Free(a);
  QuorvelCApi::Free(b);
}

// Threads that each drive a handle of their own update the process-wide counters at the same time. Every
// call is counted once, and exactly one call writes the line for each multiple of 60: the one that
// reached it.
TEST_F(CApiTiming, ThreadsOnTheirOwnHandlesWriteTheLineOncePerSixtiethFrame) {
  constexpr int kThreads = 4, kCalls = 600, kRounds = 20;
  const auto file = PlainFramesToTimingFile();
  RenameCount renames(tmp.Path());
  ASSERT_TRUE(renames.Ok());

  std::vector<void*> handles;
  for (int t = 0; t < kThreads; ++t) {
    handles.push_back(QuorvelCApi::Init("", nullptr));
    ASSERT_NE(handles.back(), nullptr);
  }
  // Rounds of 600 calls on each thread: a count that loses or repeats a value now and then shows in one.
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int64_t framesBefore = QuorvelCApi::FrameCount();
    const double msBefore = QuorvelCApi::TotalProcessMs();
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, handle = handles[size_t(t)]] {
        std::vector<uint8_t> in(N, 50), out(N, 0);
        const QuorvelParams p = EnabledParams();
        // All start together, so that their calls overlap from the first.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kCalls; ++i) {
          if (QuorvelCApi::Process(handle, in.data(), W, H, &p, out.data()) != 0) failures.fetch_add(1);
        }
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(failures.load(), 0);

    const int64_t total = int64_t{kThreads} * kCalls;
    ASSERT_EQ(QuorvelCApi::FrameCount() - framesBefore, total);
    ASSERT_GE(QuorvelCApi::TotalProcessMs(), msBefore);
    // The multiples of 60 that the count passed: 40 when it starts at one.
    const int64_t due = (framesBefore + total) / 60 - framesBefore / 60;
    ASSERT_EQ(renames.Take("timing.txt"), due);
  }
  // Whole lines only, and nothing left beside the file.
  const auto line = ReadFile(file);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("frames=", 0), 0u) << *line;
  EXPECT_EQ(std::count(line->begin(), line->end(), ' '), 18) << *line;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1);

  for (void* h : handles) QuorvelCApi::Free(h);
}

// A write that fails part way (here: past the process's file size limit, as on a full disk) leaves the
// line that was there, and no other file.
TEST_F(CApiTiming, AFailedWriteLeavesTheOldLine) {
  const auto file = PlainFramesToTimingFile();
  void* h = QuorvelCApi::Init("", nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> in(N, 50), out(N, 0);
  const QuorvelParams p = EnabledParams();
  const auto toNextLine = [&] {
    do {
      ASSERT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &p, out.data()), 0);
    } while (QuorvelCApi::FrameCount() % 60 != 0);
  };

  toNextLine();
  const auto old = ReadFile(file);
  ASSERT_TRUE(old);
  ASSERT_EQ(old->rfind("frames=" + std::to_string(QuorvelCApi::FrameCount()) + " ", 0), 0u) << *old;

  {
    // The first 16 bytes of a file can be written, the next write fails (EFBIG, not the signal).
    QuorvelTest::ScopedFileSizeLimit limit(16);
    toNextLine();
  }

  EXPECT_EQ(ReadFile(file), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1);
  // The next line goes through again.
  toNextLine();
  EXPECT_EQ(ReadFile(file)->rfind("frames=" + std::to_string(QuorvelCApi::FrameCount()) + " ", 0), 0u);

  QuorvelCApi::Free(h);
}
