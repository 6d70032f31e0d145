// The timing line's text: its number format and the figures it reads from a pipeline.
#include "Quorvel.CApi/TimingLine.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>

#include "core/pipeline/QuorvelPipeline.h"
#include "support/FakeBackends.h"
#include "support/ScopedEnv.h"
#include "support/ScopedSettings.h"

using Quorvel::CApi::TimingLine;
using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Parameters::ParameterBundle;
using Quorvel::Core::Pipeline::QuorvelPipeline;
using QuorvelTest::FakeInferenceBackend;
using QuorvelTest::ScopedSettings;
using QuorvelTest::Tensor;

namespace {

// A pipeline on fakes that find one face in every frame, with a clock that advances step ms per read.
struct Rig {
  std::shared_ptr<FakeInferenceBackend> detector = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> mesh = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> generator = std::make_shared<FakeInferenceBackend>();
  double now = 0;
  double step = 0;
  QuorvelPipeline pipeline{detector, detector, mesh, generator, nullptr, nullptr, nullptr, nullptr};

  Rig() {
    detector->onRunMulti = [](auto, int32_t, int32_t, auto) { return QuorvelTest::BlazeFaceOutputs(true); };
    mesh->onRun = [](auto, int32_t, int32_t) {
      std::vector<float> v(1434, 128.0f);
      for (int p = 468; p <= 477; ++p) v[3 * p] = p <= 472 ? 64.0f : 192.0f;
      return Tensor({1, 1434}, v);
    };
    generator->shape = {1, 256, 256, 3};
    pipeline.SetClockForTesting([this] {
      const double t = now;
      now += step;
      return t;
    });
  }
  void Frames(int n, double younger) {
    ParameterBundle b;
    b.Younger = younger;
    const RgbImage frame(64, 48, std::vector<uint8_t>(64 * 48 * 3, 90));
    for (int i = 0; i < n; ++i) pipeline.ProcessFrame(frame, b);
  }
};

// The line's fields by key, after checking that they are key=value pairs in the line's order.
std::map<std::string, std::string> Fields(const std::string& line) {
  static const char* const kKeys[] = {
      "frames",     "avgProcessMs", "fps~",    "twoPass",    "detMs",      "blazeMs",   "meshMs",
      "parseMs",    "deageMs",      "morphMs", "retouchMs",  "underEyeMs", "relightMs", "deageInfer",
      "deageCalls", "runFullRatio", "cadence", "blazeInfer", "boxCadence"};
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  std::string field;
  size_t i = 0;
  while (std::getline(in, field, ' ')) {
    const size_t eq = field.find('=');
    EXPECT_NE(eq, std::string::npos) << field;
    if (i < std::size(kKeys)) {
      EXPECT_EQ(field.substr(0, eq), kKeys[i]);
    }
    out[field.substr(0, eq)] = field.substr(eq + 1);
    ++i;
  }
  EXPECT_EQ(i, std::size(kKeys));
  return out;
}

}  // namespace

// Rounded from the exact binary value, halves away from zero: exact halves go up where printf would
// round to even, and values a hair under a half go down.
TEST(TimingLineNumbers, FixedRoundsTheExactValueHalvesAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {0.0, 1, "0.0"},
      {1.25, 1, "1.3"},  // exact half; printf gives 1.2
      {0.25, 1, "0.3"},
      {123456.25, 1, "123456.3"},
      {-0.25, 1, "-0.3"},
      {0.35, 1, "0.3"},     // 0.34999999999999997...
      {0.15, 1, "0.1"},     // 0.14999999999999999...
      {0.45, 1, "0.5"},     // 0.45000000000000001...
      {0.05, 1, "0.1"},     // 0.05000000000000000277...
      {9.95, 1, "9.9"},     // 9.9499999999999992...
      {99.95, 1, "100.0"},  // 99.950000000000002..., carried into a new digit
      {0.04999, 1, "0.0"},
      {800.0, 1, "800.0"},
      {0.125, 2, "0.13"},  // exact half; printf gives 0.12
      {0.375, 2, "0.38"},
      {2.675, 2, "2.67"},  // 2.67499999999999982...
      {0.995, 2, "0.99"},  // 0.99499999999999999...
      {0.005, 2, "0.01"},  // 0.00500000000000000010...
      {3.0 / 7.0, 2, "0.43"},
      {0.5, 2, "0.50"},
      {std::numeric_limits<double>::infinity(), 1, "Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimingLine::Fixed(c.value, c.decimals, "."), c.text) << c.value << " to " << c.decimals;
  }
  EXPECT_EQ(TimingLine::Fixed(1.25, 1, ","), "1,3");
  EXPECT_EQ(TimingLine::Fixed(0.0, 2, ","), "0,00");
}

// A pipeline that has processed nothing: every stage at zero, nothing read yet.
TEST(TimingLineText, FreshPipelineGivesTheWholeLine) {
  ScopedSettings settings;
  Rig rig;
  // 75 ms over 60 frames: 1.25 on average, 800 frames per second.
  EXPECT_EQ(TimingLine::Format(60, 75.0, rig.pipeline, "."),
            "frames=60 avgProcessMs=1.3 fps~=800.0 twoPass=off detMs=0.0 blazeMs=0.0 meshMs=0.0 parseMs=0.0 "
            "deageMs=0.0 morphMs=0.0 retouchMs=0.0 underEyeMs=0.0 relightMs=0.0 deageInfer=0 deageCalls=0 "
            "runFullRatio=0.00 cadence=0 blazeInfer=0 boxCadence=0");
  EXPECT_EQ(
      TimingLine::Format(120, 75.0, rig.pipeline, ","),
      "frames=120 avgProcessMs=0,6 fps~=1600,0 twoPass=off detMs=0,0 blazeMs=0,0 meshMs=0,0 parseMs=0,0 "
      "deageMs=0,0 morphMs=0,0 retouchMs=0,0 underEyeMs=0,0 relightMs=0,0 deageInfer=0 deageCalls=0 "
      "runFullRatio=0,00 cadence=0 blazeInfer=0 boxCadence=0");
}

// Seven de-aged frames with a face in each, generator cadence 3 and the default detector cadence 2: the
// generator runs on frames 1, 4 and 7, the detector on frames 1, 3, 5 and 7.
TEST(TimingLineText, CountersAndCadencesOfThePipeline) {
  ScopedSettings settings{{"QUORVEL_DEAGE_CADENCE", "3"}};
  Rig rig;
  rig.Frames(7, 0.8);
  const auto f = Fields(TimingLine::Format(60, 60.0, rig.pipeline, "."));
  EXPECT_EQ(f.at("frames"), "60");
  EXPECT_EQ(f.at("avgProcessMs"), "1.0");
  EXPECT_EQ(f.at("fps~"), "1000.0");
  EXPECT_EQ(f.at("deageInfer"), "3");
  EXPECT_EQ(f.at("deageCalls"), "7");
  EXPECT_EQ(f.at("runFullRatio"), "0.43");
  EXPECT_EQ(f.at("cadence"), "3");
  EXPECT_EQ(f.at("blazeInfer"), "4");
  EXPECT_EQ(f.at("boxCadence"), "2");
  EXPECT_EQ(f.at("twoPass"), "off");
}

// The two-pass field: off until the switch is read and on; then auto-off while the pipeline suppresses
// the second pass because its frames are slow.
TEST(TimingLineText, TwoPassState) {
  struct Case {
    std::optional<std::string> twoPass;
    int frames;
    double clockStep;
    const char* text;
  };
  const Case cases[] = {
      {"1", 0, 0, "off"},  // not read before the first generator run
      {std::nullopt, 1, 0, "off"},
      {std::nullopt, 1, 1000, "off"},  // suppressed, but the switch is off
      {"1", 1, 0, "on"},
      {"1", 1, 1000, "auto-off"},  // each clock read a second later: far above the 100 ms limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.twoPass.value_or("(unset)")) + " " + std::to_string(c.clockStep));
    ScopedSettings settings{{"QUORVEL_DEAGE_TWOPASS", c.twoPass}};
    Rig rig;
    rig.step = c.clockStep;
    rig.Frames(c.frames, 0.9);
    EXPECT_EQ(Fields(TimingLine::Format(60, 60.0, rig.pipeline, ".")).at("twoPass"), c.text);
  }
}

TEST(TimingLinePath, NamedFileOrTheTemporaryFolder) {
  ScopedSettings settings;
  QuorvelTest::ScopedEnv tmpdir("TMPDIR", "/some/tmp");
  EXPECT_EQ(TimingLine::Path(), std::filesystem::path("/some/tmp/quorvel_frame_timing.txt"));
  settings.Set("QUORVEL_TIMING_FILE", "relative/t.txt");
  EXPECT_EQ(TimingLine::Path(), std::filesystem::path("relative/t.txt"));
  settings.Set("QUORVEL_TIMING_FILE", "");
  EXPECT_EQ(TimingLine::Path(), std::filesystem::path("/some/tmp/quorvel_frame_timing.txt"));
}
