/*
 * Tests for the backend that runs an ONNX model on RGB bytes, each one built through Open from a
 * test model, a declared output shape, an optional output name, a scale and offset for the input
 * bytes and a processor-only flag. The input layout (interleaved or planar) comes from the model's
 * input, and BuildInput, ConvertInput and the Run calls must all give the same converted values.
 * Outputs are checked against the declared shape, by name and by element type, and wrong lengths,
 * unknown outputs, disposal and bad model files must fail with their own error types. Later tests
 * cover the provider line on standard error, encrypted containers whose key comes from settings,
 * and the real face detector.
 */
#include "windows/OnnxDirectMlBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/security/BuildSecretKeyProvider.h"
#include "support/Expect.h"
#include "support/ModelFiles.h"
#include "support/ScopedSettings.h"
#include "windows/OrtRuntime.h"

namespace {

using namespace Quorvel::Core;
using Quorvel::Core::Backends::Tensor;
using Quorvel::Core::Security::BuildSecretKeyProvider;
using Quorvel::Windows::OnnxDirectMlBackend;
using Quorvel::Windows::OnnxRuntimeError;
using namespace QuorvelTest;

// With offset -1 this maps bytes 0..255 onto -1..1: 0 * 2/255 - 1 = -1 and 255 * 2/255 - 1 = 1, as
// the first two exact cases below require.
const float kDetectorScale = 2.0f / 255.0f;
// With offset 0 this maps bytes 0..255 onto 0..1.
const float kUnitScale = 1.0f / 255.0f;

// The trailing 0 goes through unchanged; cpuOnly defaults to true, so most tests run on the
// default provider. A pointer is returned so tests can Dispose and then keep calling the same
// object.
std::unique_ptr<OnnxDirectMlBackend> Open(const std::string& model, std::vector<int32_t> shape,
                                          std::optional<std::string> name = std::nullopt, float scale = 1.0f,
                                          float offset = 0.0f, bool cpuOnly = true) {
  return std::make_unique<OnnxDirectMlBackend>(TestModel(model).string(), std::move(shape), std::move(name),
                                               scale, offset, 0, cpuOnly);
}

// Distinct bytes so that any reordering shows.
std::vector<uint8_t> Ramp(int32_t w, int32_t h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
  // Because 7 is odd it is coprime to 256, so any 256 consecutive indices get distinct bytes: 0 ->
  // 1, 1 -> 8, 2 -> 15, and a swap of any two elements changes the array.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + 1);
  return rgb;
}

// Plain byte values, unscaled: what an identity model returns when scale is 1 and offset 0.
std::vector<float> AsFloats(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(OnnxDirectMlBackend, InterleavedModelGetsTheImageInItsOwnOrder) {
  // Shape 1 x 4 x 2 x 3 puts the three channels last, so the image's own byte order is expected
  // back.
  auto backend = Open("interleaved.onnx", {1, 4, 2, 3});
  EXPECT_FALSE(backend->ChannelsFirst());
  EXPECT_EQ(backend->InputName(), "image");
  const auto rgb = Ramp(2, 4);
  const Tensor out = backend->RunRgb(rgb, 2, 4);
  EXPECT_EQ(out.Shape(), (std::vector<int32_t>{1, 4, 2, 3}));
  EXPECT_EQ(out.Data(), AsFloats(rgb));
  // BuildInput returns the converted data and the shape fed to the model; the shape is checked
  // against the declared one.
  EXPECT_EQ(backend->BuildInput(rgb, 2, 4).second, (std::vector<int32_t>{1, 4, 2, 3}));
}

TEST(OnnxDirectMlBackend, PlanarModelGetsAllRedThenGreenThenBlue) {
  auto backend = Open("planar.onnx", {1, 3, 4, 2});
  EXPECT_TRUE(backend->ChannelsFirst());
  const auto rgb = Ramp(2, 4);
  std::vector<float> planar;
  for (size_t c = 0; c < 3; ++c) {
    // Channel c of pixel p is byte 3p + c, so the green plane starts with rgb[1] and the whole
    // plane order is R of all 8 pixels, then G, then B.
    for (size_t p = 0; p < 8; ++p) planar.push_back(rgb[3 * p + c]);
  }
  const Tensor out = backend->RunRgb(rgb, 2, 4);
  EXPECT_EQ(out.Data(), planar);
  EXPECT_EQ(backend->BuildInput(rgb, 2, 4).second, (std::vector<int32_t>{1, 3, 4, 2}));
}

TEST(OnnxDirectMlBackend, SymbolicOrThreeDimensionalInputsAreInterleaved) {
  auto symbolic = Open("symbolic.onnx", {1, 2, 2, 3});
  EXPECT_FALSE(symbolic->ChannelsFirst());
  const auto rgb = Ramp(2, 2);
  EXPECT_EQ(symbolic->RunRgb(rgb, 2, 2).Data(), AsFloats(rgb));
  // A three-dimensional input is never treated as channels first, whatever the declared shape.
  EXPECT_FALSE(Open("rank3.onnx", {1})->ChannelsFirst());
}

TEST(OnnxDirectMlBackend, BytesBecomeScaledFloatsExactly) {
  struct Case {
    float scale, offset;
    uint8_t byte;
    float expected;
  } cases[] = {{kDetectorScale, -1.0f, 0, -1.0f},
               {kDetectorScale, -1.0f, 255, 1.0f},
               {kUnitScale, 0.0f, 255, 1.0f},
               {kUnitScale, 0.0f, 0, 0.0f},
               {1.0f, 0.0f, 200, 200.0f}};
  for (const auto& c : cases) {
    auto backend = Open("symbolic.onnx", {1, 1, 1, 3}, std::nullopt, c.scale, c.offset);
    const std::vector<uint8_t> rgb(3, c.byte);
    // Through the runtime: the identity model returns what it was given.
    const Tensor out = backend->RunRgb(rgb, 1, 1);
    // All three channels of the pixel carry the same byte, so each of the three outputs must equal
    // the expected value exactly.
    for (float v : out.Data()) EXPECT_EQ(v, c.expected) << int(c.byte);
  }
  // Every byte: a single-precision product, rounded, then the sum, rounded.
  auto backend = Open("symbolic.onnx", {1}, std::nullopt, kDetectorScale, -1.0f);
  std::vector<uint8_t> all(256 * 3);
  // i / 3 gives each pixel of the 256-wide row one byte value on all three channels, so every byte
  // 0..255 is converted.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i / 3);
  const auto [data, shape] = backend->BuildInput(all, 256, 1);
  for (size_t i = 0; i < all.size(); ++i) {
    // volatile forces the product and the sum each to be stored as a float, so the reference
    // rounds twice, matching a single-precision multiply followed by a separate add.
    volatile float product = static_cast<float>(all[i]) * kDetectorScale;
    volatile float sum = product + -1.0f;
    ASSERT_EQ(data[i], sum) << i;
  }
}

// The runs convert into an array they keep, rows in parallel; the values must be BuildInput's, whatever
// the sizes of earlier runs, in both layouts.
TEST(OnnxDirectMlBackend, KeptInputArrayHoldsWhatBuildInputMakes) {
  struct Size {
    int32_t w, h;
  };
  // The sizes go up and down and include a zero-wide image, so the kept array must both grow and
  // shrink and an empty conversion must work.
  const Size sizes[] = {{37, 23}, {5, 3}, {1, 1}, {256, 131}, {0, 4}, {64, 64}};
  for (const char* model : {"planar.onnx", "interleaved.onnx"}) {
    SCOPED_TRACE(model);
    auto backend = Open(model, {1}, std::nullopt, kDetectorScale, -1.0f);
    for (const Size& size : sizes) {
      const auto rgb = Ramp(size.w, size.h);
      const auto [want, shape] = backend->BuildInput(rgb, size.w, size.h);
      // Prefilled with -7 so any element ConvertInput fails to write shows as a mismatch.
      std::vector<float> got(rgb.size(), -7.0f);
      backend->ConvertInput(rgb, size.w, size.h, got);
      ASSERT_EQ(got.size(), want.size());
      if (!got.empty()) {
        // A bitwise comparison also catches differences that == misses, such as the sign of a
        // zero.
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
            << size.w << "x" << size.h;
      }
    }
    const std::vector<uint8_t> eleven(11);
    std::vector<float> dest(11);
    // A 2x2 image needs 2 * 2 * 3 = 12 bytes, so 11 is refused with a message naming both the
    // length and the dimensions.
    EXPECT_EQ(MessageOf<ArgumentError>([&] { backend->ConvertInput(eleven, 2, 2, dest); }),
              "rgb length 11 != 2x2x3");
    std::vector<float> small(11);
    // The image is the right length here but the destination holds 11 of the 12 floats, so the
    // destination size is checked too.
    EXPECT_THROW(backend->ConvertInput(Ramp(2, 2), 2, 2, small), ArgumentError);
  }
  // Through the runtime: an identity model of any size returns each run's own input, after larger and
  // smaller runs and after a refused one.
  auto backend = Open("symbolic.onnx", {1}, std::nullopt, kUnitScale, 0.0f);
  const std::vector<std::string> names = {"pixels"};
  // Repeating 90x40 after a smaller run checks that a second run of the same size reuses the kept
  // array correctly.
  for (const Size& size : {Size{37, 23}, Size{5, 3}, Size{90, 40}, Size{90, 40}}) {
    const auto rgb = Ramp(size.w, size.h);
    const auto out = backend->RunRgbMulti(rgb, size.w, size.h, names);
    EXPECT_EQ(out.at("pixels").Data(), backend->BuildInput(rgb, size.w, size.h).first) << size.w;
    // A 7-byte image for 2x2 is refused between good runs; the next run must still return its own
    // input.
    EXPECT_THROW(backend->RunRgb(std::vector<uint8_t>(7), 2, 2), ArgumentError);
  }
}

TEST(OnnxDirectMlBackend, WrongImageLengthIsRefused) {
  auto backend = Open("symbolic.onnx", {1, 2, 2, 3});
  const std::vector<uint8_t> eleven(11);
  EXPECT_EQ(MessageOf<ArgumentError>([&] { backend->RunRgb(eleven, 2, 2); }), "rgb length 11 != 2x2x3");
  EXPECT_EQ(MessageOf<ArgumentError>([&] { backend->BuildInput(eleven, 2, 2); }), "rgb length 11 != 2x2x3");
  const std::vector<uint8_t> three(3);
  // (-1) * (-1) * 3 is 3, the length given, yet the call is refused, so negative sizes fail on
  // their own and not only through the product.
  EXPECT_EQ(MessageOf<ArgumentError>([&] { backend->RunRgb(three, -1, -1); }), "rgb length 3 != -1x-1x3");
}

TEST(OnnxDirectMlBackend, OutputOfAnotherSizeIsRefused) {
  // The model's 'total' output holds one element while the declared 1x2x2x3 shape asks for 12, and
  // the run fails naming both counts.
  auto backend = Open("wrong_size.onnx", {1, 2, 2, 3});
  EXPECT_EQ(backend->OutputCount(), 12);
  EXPECT_EQ(MessageOf<InvalidOperationError>([&] { backend->RunRgb(Ramp(2, 2), 2, 2); }),
            "output 'total' produced 1 elems, expected 12");
  // The same model and image pass with the declared shape that matches.
  auto scalar = Open("wrong_size.onnx", {});
  EXPECT_EQ(scalar->OutputCount(), 1);
  const Tensor sum = scalar->RunRgb(std::vector<uint8_t>(12, 2), 2, 2);
  EXPECT_TRUE(sum.Shape().empty());
  EXPECT_EQ(sum.Data(), std::vector<float>{24.0f});
}

TEST(OnnxDirectMlBackend, MissingOrEmptyOutputNameReadsTheFirstOutput) {
  for (const std::optional<std::string>& name :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    auto backend = Open("two_outputs.onnx", {1, 1, 2, 3}, name);
    EXPECT_EQ(backend->OutputName(), "regressors");
    // The default output 'regressors' doubles each byte: 3 -> 6.0 for all six values.
    EXPECT_EQ(backend->RunRgb(std::vector<uint8_t>(6, 3), 2, 1).Data(), std::vector<float>(6, 6.0f));
  }
  auto named = Open("two_outputs.onnx", {1, 1, 2, 1}, "classificators");
  // 'classificators' sums each pixel's three bytes, 3 + 3 + 3 = 9, giving one value for each of
  // the two pixels.
  EXPECT_EQ(named->RunRgb(std::vector<uint8_t>(6, 3), 2, 1).Data(), std::vector<float>(2, 9.0f));
}

TEST(OnnxDirectMlBackend, RunRgbMultiGivesEachOutputItsOwnDimensions) {
  // The declared shape does not matter here.
  auto backend = Open("two_outputs.onnx", {7});
  const std::vector<std::string> names = {"classificators", "regressors"};
  const auto rgb = Ramp(3, 2);
  const auto outputs = backend->RunRgbMulti(rgb, 3, 2, names);
  ASSERT_EQ(outputs.size(), 2u);
  const Tensor& reg = outputs.at("regressors");
  const Tensor& cls = outputs.at("classificators");
  EXPECT_EQ(reg.Shape(), (std::vector<int32_t>{1, 2, 3, 3}));
  EXPECT_EQ(cls.Shape(), (std::vector<int32_t>{1, 2, 3, 1}));
  for (size_t i = 0; i < rgb.size(); ++i) EXPECT_EQ(reg.Data()[i], 2.0f * rgb[i]);
  for (size_t p = 0; p < 6; ++p)
    EXPECT_EQ(cls.Data()[p], float(rgb[3 * p]) + rgb[3 * p + 1] + rgb[3 * p + 2]);

  // Only the requested names come back, even though the model has two outputs.
  const auto one = backend->RunRgbMulti(rgb, 3, 2, std::vector<std::string>{"regressors"});
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one.count("regressors"), 1u);
}

TEST(OnnxDirectMlBackend, NonFloatOrUnknownOutputsFail) {
  auto ints = Open("int_output.onnx", {1, 1, 1, 3}, "ints");
  const std::vector<uint8_t> rgb(3, 5);
  EXPECT_EQ(MessageOf<InvalidOperationError>([&] { ints->RunRgb(rgb, 1, 1); }),
            "output 'ints' is not a float tensor");
  // One non-float output among the requested names makes the whole call fail, even with a float
  // output beside it.
  EXPECT_THROW(ints->RunRgbMulti(rgb, 1, 1, std::vector<std::string>{"floats", "ints"}),
               InvalidOperationError);
  EXPECT_EQ(ints->RunRgbMulti(rgb, 1, 1, std::vector<std::string>{"floats"}).at("floats").Data(),
            std::vector<float>(3, 5.0f));
  // A name the model lacks is refused by the runtime, a different error type from the float check.
  EXPECT_THROW(ints->RunRgbMulti(rgb, 1, 1, std::vector<std::string>{"absent"}), OnnxRuntimeError);

  auto named = Open("interleaved.onnx", {1, 4, 2, 3}, "no_such_output");
  // An unknown output name is accepted at construction and only fails at the first run.
  EXPECT_THROW(named->RunRgb(Ramp(2, 4), 2, 4), OnnxRuntimeError);
}

TEST(OnnxDirectMlBackend, DisposeTwiceIsHarmlessAndLaterRunsFail) {
  auto backend = Open("interleaved.onnx", {1, 4, 2, 3});
  backend->Dispose();
  // The second Dispose must not throw.
  backend->Dispose();
  EXPECT_TRUE(backend->Disposed());
  EXPECT_THROW(backend->RunRgb(Ramp(2, 4), 2, 4), InvalidOperationError);
}

TEST(OnnxDirectMlBackend, ConstructionFailures) {
  EXPECT_THROW(Open("no_input.onnx", {1}), InvalidOperationError);
  EXPECT_THROW(Open("absent.onnx", {1}), SystemError);
  ScratchDir dir;
  WriteBytes(dir / "garbage.onnx", std::vector<uint8_t>(100, 0x5a));
  // A file that exists but is not a model fails in the runtime, unlike a missing file, which fails
  // as a system error.
  EXPECT_THROW(OnnxDirectMlBackend((dir / "garbage.onnx").string(), {1}, std::nullopt, 1, 0, 0, true),
               OnnxRuntimeError);
}

// The provider line names the model file without folder and extension, and the provider really used: this
// runtime offers no accelerated provider, so a request for one still runs on the default provider.
TEST(OnnxDirectMlBackend, ProviderLineTellsWhichProviderRuns) {
  ScratchDir dir;
  const auto path = dir / "facemesh_fp16.onnx";
  // The copy's name gives the provider line its model name: the folder and the .onnx extension are
  // dropped.
  std::filesystem::copy_file(TestModel("interleaved.onnx"), path);
  for (bool cpuOnly : {true, false}) {
    ::testing::internal::CaptureStderr();
    OnnxDirectMlBackend backend(path.string(), {1, 4, 2, 3}, std::nullopt, 1, 0, 0, cpuOnly);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The line ends in a carriage return and line feed, and names the default provider even when
    // cpuOnly is false.
    EXPECT_NE(err.find("quorvel: provider facemesh_fp16 -> default\r\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("DML"), std::string::npos) << err;
    EXPECT_EQ(backend.Provider(), "default");
  }
}

// The runtime's warnings (here about a constant no node reads) stay off standard error: a host's standard
// error carries the provider lines and real errors only.
TEST(OnnxDirectMlBackend, RuntimeWarningsStayOffStandardError) {
  ::testing::internal::CaptureStderr();
  {
    OnnxDirectMlBackend backend(TestModel("unused_initializer.onnx").string(), {1, 4, 2, 3}, std::nullopt, 1,
                                0, 0, true);
    EXPECT_EQ(backend.RunRgb(std::vector<uint8_t>(24, 7), 2, 4).Data(), std::vector<float>(24, 7.0f));
  }
  // Standard error must hold exactly the provider line, so any warning the runtime printed would
  // fail this comparison.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quorvel: provider unused_initializer -> default\r\n");
}

class EncryptedModelTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  // The key variable holds the test key text for the fixture's lifetime and goes back when it
  // ends.
  ScopedSettings settings_{{BuildSecretKeyProvider::kKeyVariable, kTestModelKeyText}};

  std::string Container(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& key) {
    const auto path = dir_ / "interleaved.onnx";
    // Each call writes the same path in the scratch folder, so a later container replaces an
    // earlier one.
    WriteBytes(path, MakeContainer(plain, key));
    return path.string();
  }
};

TEST_F(EncryptedModelTest, ContainerRunsLikeThePlainModel) {
  const std::string path = Container(ReadBytes(TestModel("interleaved.onnx")), TestModelKey());
  OnnxDirectMlBackend backend(path, {1, 4, 2, 3}, std::nullopt, 1, 0, 0, true);
  const auto rgb = Ramp(2, 4);
  EXPECT_EQ(backend.RunRgb(rgb, 2, 4).Data(), AsFloats(rgb));
}

TEST_F(EncryptedModelTest, ContainerFailuresReachTheConstructor) {
  const auto model = ReadBytes(TestModel("interleaved.onnx"));
  // The container is sealed under a key the settings do not hold, so opening it fails
  // authentication before any model is built.
  const std::string underOtherKey = Container(model, Sha256Of("another installation's key text"));
  EXPECT_THROW(OnnxDirectMlBackend(underOtherKey, {1}, std::nullopt, 1, 0, 0, true), AuthenticationError);

  const std::string path = Container(model, TestModelKey());
  // With the key variable cleared, the key built for the container has the wrong length and the
  // constructor refuses with an ArgumentError.
  settings_.Set(BuildSecretKeyProvider::kKeyVariable, std::nullopt);
  const std::string message =
      MessageOf<ArgumentError>([&] { OnnxDirectMlBackend(path, {1}, std::nullopt, 1, 0, 0, true); });
  EXPECT_EQ(message, "key must be 32 bytes");

  // An empty payload deciphers, and the runtime refuses the empty model.
  settings_.Set(BuildSecretKeyProvider::kKeyVariable, kTestModelKeyText);
  // Sealed under the right key, the empty payload opens, and the failure comes from the runtime
  // instead.
  const std::string empty = Container({}, TestModelKey());
  EXPECT_THROW(OnnxDirectMlBackend(empty, {1}, std::nullopt, 1, 0, 0, true), OnnxRuntimeError);
}

TEST(OnnxDirectMlBackend, PlainModelsNeedNoKey) {
  ScopedSettings settings{{BuildSecretKeyProvider::kKeyVariable, std::nullopt},
                          {BuildSecretKeyProvider::kKeyFileVariable, std::nullopt}};
  EXPECT_NO_THROW(Open("interleaved.onnx", {1, 4, 2, 3}));
  // Not even a key file that cannot be read stops a plain model: no key is built for it.
  settings.Set(BuildSecretKeyProvider::kKeyFileVariable, "/nonexistent/quorvel-key");
  EXPECT_NO_THROW(Open("interleaved.onnx", {1, 4, 2, 3}));
}

// The real detector, wrapped into the detection stage's conventions.
TEST(OnnxDirectMlBackend, DetectorGivesNamedAnchorOutputs) {
  // The detector reads bytes scaled onto -1..1 and declares its 896 anchors of 16 regression
  // values.
  auto detector = Open("blazeface.onnx", {1, 896, 16}, "regressors", kDetectorScale, -1.0f);
  EXPECT_FALSE(detector->ChannelsFirst());
  // A 128x128 image with every byte at 128.
  const std::vector<uint8_t> grey(128 * 128 * 3, 128);
  const auto outputs =
      detector->RunRgbMulti(grey, 128, 128, std::vector<std::string>{"regressors", "classificators"});
  EXPECT_EQ(outputs.at("regressors").Shape(), (std::vector<int32_t>{1, 896, 16}));
  EXPECT_EQ(outputs.at("classificators").Shape(), (std::vector<int32_t>{1, 896, 1}));
  EXPECT_EQ(detector->RunRgb(grey, 128, 128).Shape(), (std::vector<int32_t>{1, 896, 16}));
  // A plain grey square holds no face.
  for (float logit : outputs.at("classificators").Data()) EXPECT_LT(logit, 0.0f);
}

// A real face, centred in the crop and about 50 of its 128 pixels wide, is found where it is: the model
// table's scale and offset match the detector's input range, and the anchor groups are joined in order.
TEST(OnnxDirectMlBackend, DetectorFindsARealFace) {
  auto detector = Open("blazeface.onnx", {1, 896, 16}, "regressors", kDetectorScale, -1.0f);
  const auto face = ReadBytes(TestModel("face_128.rgb"));
  const auto outputs =
      detector->RunRgbMulti(face, 128, 128, std::vector<std::string>{"regressors", "classificators"});
  const auto& logits = outputs.at("classificators").Data();
  const auto& boxes = outputs.at("regressors").Data();
  const size_t best = std::max_element(logits.begin(), logits.end()) - logits.begin();
  // A logit of 1 is a probability of 1 / (1 + e^-1), about 0.731.
  EXPECT_GT(logits[best], 1.0f);  // probability above 0.73
  // Anchor centres: a 16x16 grid with 2 anchors per cell, then an 8x8 grid with 6.
  const double cell = best < 512 ? 16 : 8;
  const size_t index = best < 512 ? best / 2 : (best - 512) / 6;
  // The anchor's cell centre in unit coordinates plus the regressed x offset over 128 pixels; for
  // best = 271, index 135 sits in column 7, so the centre is 7.5 / 16 = 0.469 before the offset is
  // added.
  const double cx = (index % static_cast<size_t>(cell) + 0.5) / cell + boxes[16 * best] / 128.0;
  const double cy = (index / static_cast<size_t>(cell) + 0.5) / cell + boxes[16 * best + 1] / 128.0;
  const double width = boxes[16 * best + 2] / 128.0;
  EXPECT_NEAR(cx, 0.5, 0.08);
  EXPECT_NEAR(cy, 0.48, 0.08);
  EXPECT_NEAR(width, 0.4, 0.1);
}

}  // namespace
