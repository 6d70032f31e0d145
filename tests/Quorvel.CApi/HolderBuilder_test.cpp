/*
 * Checks what the holder builders ask a recording fake backend factory to open, and how the
 * holders they return own and release those backends. Each test sets its settings through
 * ScopedSettings and makes a fresh FakeBackendFactory. It then calls BuildMainHolder,
 * BuildInferHolder or BuildInitTarget and reads the factory's records. requests keeps each open
 * request in order, made the fakes it created, and disposals each release in order. ModelTable's
 * path and switch helpers are also called directly. The InitTarget tests cover when an
 * asynchronous engine is made over both holders and when the result stays a synchronous holder.
 */
#include "Quorvel.CApi/HolderBuilder.h"

#include <gtest/gtest.h>

#include "Quorvel.CApi/ModelTable.h"
#include "core/errors/Exceptions.h"
#include "support/FakeBackendFactory.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::CApi;
using QuorvelTest::FakeBackendFactory;
using QuorvelTest::ScopedSettings;

namespace {

using Shape = std::vector<int32_t>;
// Short names for the two devices, used in the expected tables below.
constexpr auto CPU = ModelDevice::Processor;
constexpr auto DML = ModelDevice::DirectMl;

// Gives one label per owned entry, in holder order, so ownership and release order compare as
// plain strings; std::visit runs the generic lambda on whichever pointer alternative the entry
// holds.
std::vector<std::string> Names(const std::vector<OwnedBackend>& owned) {
  std::vector<std::string> out;
  for (const auto& e : owned) {
    std::visit(
        [&](const auto& b) {
          if (!b) {
            out.push_back("(empty)");
          } else if (auto* f = dynamic_cast<FakeBackendFactory::Inference*>(b.get())) {
            out.push_back(f->Name());
          } else {
            out.push_back("compute");
          }
        },
        e);
  }
  return out;
}

// Returns the first recorded request whose path ends with file, so "/models/hairmatte.onnx" and a
// bare "hairmatte.onnx" both match "hairmatte.onnx". Throwing when nothing matches fails the test
// with the file's name instead of reading a missing request.
const FakeBackendFactory::ModelRequest& RequestFor(const FakeBackendFactory& f, const std::string& file) {
  for (const auto& r : f.requests) {
    // The size check must come first. For a path shorter than file, size() - size() wraps around
    // as size_t, and compare would throw std::out_of_range instead of simply not matching.
    if (r.path.size() >= file.size() && r.path.compare(r.path.size() - file.size(), file.size(), file) == 0) {
      return r;
    }
  }
  throw std::runtime_error("no request for " + file);
}

}  // namespace

// The main holder opens five models in a fixed order. Request i is compared with want[i], field by
// field, each on device id 0.
TEST(ModelTable, MainHolderOpensTheFiveModelsWithTheTableValues) {
  ScopedSettings settings;
  FakeBackendFactory f;
  auto holder = HolderBuilder::BuildMainHolder(f, "/models");
  ASSERT_TRUE(holder);

  struct Want {
    std::string path, output;
    Shape shape;
    float scale, offset;
    ModelDevice device;
  };
  const Want want[] = {
      {"/models/blazeface.onnx", "regressors", {1, 896, 16}, 2.0f / 255.0f, -1.0f, CPU},
      {"/models/facemesh_fp16.onnx", "Identity", {1, 1, 1, 1434}, 1.0f / 255.0f, 0.0f, CPU},
      {"/models/facedeage_fp16.onnx", "out", {1, 256, 256, 3}, 1.0f / 255.0f, 0.0f, DML},
      {"/models/faceparsing_fp16.onnx", "Identity", {1, 256, 256, 6}, 1.0f / 255.0f, 0.0f, DML},
      {"/models/hairmatte.onnx", "matte", {1, 1, 512, 512}, 1.0f / 255.0f, 0.0f, DML},
  };
  // A wrong count stops the test here, before the loop indexes past the end of either array.
  ASSERT_EQ(f.requests.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& r = f.requests[i];
    EXPECT_EQ(r.path, want[i].path);
    EXPECT_EQ(r.outputName, want[i].output) << r.path;
    EXPECT_EQ(r.outputShape, want[i].shape) << r.path;
    EXPECT_EQ(r.scale, want[i].scale) << r.path;
    EXPECT_EQ(r.offset, want[i].offset) << r.path;
    EXPECT_EQ(r.device, want[i].device) << r.path;
    EXPECT_EQ(r.deviceId, 0) << r.path;
  }
  // Exact equality with these rounded decimals shows the detector's scale is the float value of
  // 2/255 and the others the float value of 1/255.
  EXPECT_EQ(f.requests[0].scale, 0.007843138f);
  EXPECT_EQ(f.requests[1].scale, 0.003921569f);
}

// The inference-only holder opens just three files. Its devices differ from the main holder's: the
// mesh goes on DirectMl and the de-age model on the processor. Its de-age shape stays 256 even
// when the main one changes. The folder "m" is joined to each file with one slash, and the third
// argument has no effect on the requests.
TEST(ModelTable, InferHolderOpensDetectorMeshAndDeageOnly) {
  ScopedSettings settings;
  FakeBackendFactory f;
  auto holder = HolderBuilder::BuildInferHolder(f, "m", "ignored");
  ASSERT_TRUE(holder);
  EXPECT_EQ(f.RequestedFiles(),
            (std::vector<std::string>{"blazeface.onnx", "facemesh_fp16.onnx", "facedeage_fp16.onnx"}));
  EXPECT_EQ(f.requests[0].device, CPU);
  EXPECT_EQ(f.requests[1].device, DML);
  EXPECT_EQ(f.requests[2].device, CPU);
  EXPECT_EQ(f.requests[2].outputShape, (Shape{1, 256, 256, 3}));
  EXPECT_EQ(f.requests[0].path, "m/blazeface.onnx");
}

// An empty folder gives the bare file name, and a folder that already ends in a slash does not get
// a second one.
TEST(ModelTable, EmptyFolderGivesBareFileNames) {
  EXPECT_EQ(ModelTable::ModelPath("", "hairmatte.onnx"), "hairmatte.onnx");
  EXPECT_EQ(ModelTable::ModelPath("dir", "hairmatte.onnx"), "dir/hairmatte.onnx");
  EXPECT_EQ(ModelTable::ModelPath("dir/", "hairmatte.onnx"), "dir/hairmatte.onnx");
}

// The younger dimension is read from QUORVEL_YOUNGER_DIM and sets only the main holder's de-age
// shape {1, d, d, 3}. Surrounding spaces and a leading plus are accepted (" +320 " gives 320), and
// 1 is allowed. Zero, negative, non-numeric and out-of-range text all fall back to 256. The
// inference-only holder's de-age shape is 256 in every case.
TEST(ModelTable, YoungerDimSetsOnlyTheMainDeageShape) {
  struct Case {
    std::optional<std::string> value;
    int32_t dim;
  };
  const Case cases[] = {{std::nullopt, 256}, {"320", 320}, {" +320 ", 320}, {"1", 1},
                        {"0", 256},          {"-5", 256},  {"abc", 256},    {"99999999999", 256}};
  for (const auto& c : cases) {
    // std::nullopt stands for the variable being unset, which the failure messages print as
    // "unset".
    ScopedSettings settings{{"QUORVEL_YOUNGER_DIM", c.value}};
    FakeBackendFactory f;
    HolderBuilder::BuildMainHolder(f, "");
    EXPECT_EQ(RequestFor(f, "facedeage_fp16.onnx").outputShape, (Shape{1, c.dim, c.dim, 3}))
        << c.value.value_or("unset");
    FakeBackendFactory g;
    HolderBuilder::BuildInferHolder(g, "", "");
    EXPECT_EQ(RequestFor(g, "facedeage_fp16.onnx").outputShape, (Shape{1, 256, 256, 3}));
  }
}

// Only the word "half", in any letter case, picks the _half de-age file; a trailing space or any
// other value keeps the default file. Both holders follow the same setting, and the de-age file is
// the third request of each.
TEST(ModelTable, HalfVariantIgnoresCaseButNotSpaces) {
  struct Case {
    std::optional<std::string> value;
    const char* file;
  };
  const Case cases[] = {{std::nullopt, "facedeage_fp16.onnx"}, {"half", "facedeage_fp16_half.onnx"},
                        {"HALF", "facedeage_fp16_half.onnx"},  {"Half", "facedeage_fp16_half.onnx"},
                        {"half ", "facedeage_fp16.onnx"},      {"full", "facedeage_fp16.onnx"}};
  for (const auto& c : cases) {
    ScopedSettings settings{{"QUORVEL_DEAGE_MODEL", c.value}};
    FakeBackendFactory f;
    HolderBuilder::BuildMainHolder(f, "");
    EXPECT_EQ(f.requests[2].path, c.file) << c.value.value_or("unset");
    FakeBackendFactory g;
    HolderBuilder::BuildInferHolder(g, "", "");
    EXPECT_EQ(g.requests[2].path, c.file) << c.value.value_or("unset");
  }
}

// Devices of (main detector, main mesh, main de-age, infer detector, infer mesh, infer de-age).
TEST(ModelTable, DeviceSwitchesMatchOnlyTheirExactValues) {
  // Each switch acts only on its exact text. QUORVEL_DEAGE_INFER_CPU "0" moves the inference-only
  // de-age to DirectMl, and "1" moves the main de-age to the processor; "01" and "1 " act as
  // unset. QUORVEL_BLAZE_GPU "1" moves both detectors, but "true" does nothing. QUORVEL_MESH_GPU
  // "1" moves only the main mesh, while " 1" does nothing.
  struct Case {
    const char* variable;
    std::optional<std::string> value;
    std::array<ModelDevice, 6> want;
  };
  const Case cases[] = {
      {"QUORVEL_DEAGE_INFER_CPU", std::nullopt, {CPU, CPU, DML, CPU, DML, CPU}},
      {"QUORVEL_DEAGE_INFER_CPU", "0", {CPU, CPU, DML, CPU, DML, DML}},
      {"QUORVEL_DEAGE_INFER_CPU", "1", {CPU, CPU, CPU, CPU, DML, CPU}},
      {"QUORVEL_DEAGE_INFER_CPU", "01", {CPU, CPU, DML, CPU, DML, CPU}},
      {"QUORVEL_DEAGE_INFER_CPU", "1 ", {CPU, CPU, DML, CPU, DML, CPU}},
      {"QUORVEL_BLAZE_GPU", "1", {DML, CPU, DML, DML, DML, CPU}},
      {"QUORVEL_BLAZE_GPU", "true", {CPU, CPU, DML, CPU, DML, CPU}},
      {"QUORVEL_MESH_GPU", "1", {CPU, DML, DML, CPU, DML, CPU}},
      {"QUORVEL_MESH_GPU", " 1", {CPU, CPU, DML, CPU, DML, CPU}},
  };
  for (const auto& c : cases) {
    ScopedSettings settings{{c.variable, c.value}};
    FakeBackendFactory f;
    HolderBuilder::BuildMainHolder(f, "");
    HolderBuilder::BuildInferHolder(f, "", "");
    // Both builders record into one factory, so the main holder's five requests come first, then
    // the inference-only holder's three. That is why indexes 0–2 and 5–7 are compared and 3–4
    // (parsing, hair matte) are checked apart.
    ASSERT_EQ(f.requests.size(), 8u);
    const std::array<ModelDevice, 6> got = {f.requests[0].device, f.requests[1].device, f.requests[2].device,
                                            f.requests[5].device, f.requests[6].device, f.requests[7].device};
    EXPECT_EQ(got, c.want) << c.variable << "=" << c.value.value_or("unset");
    EXPECT_EQ(f.requests[3].device, DML);  // parsing
    EXPECT_EQ(f.requests[4].device, DML);  // hair matte
  }
}

// AsyncEnabled is on for "1" and for "true" in any letter case, and off for everything else,
// including unset, empty, "yes", "2" and "1 " with its trailing space.
TEST(ModelTable, AsyncSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{std::nullopt, false}, {"1", true},  {"true", true}, {"TRUE", true}, {"True", true},
                        {"yes", false},        {"2", false}, {"1 ", false},  {"", false},    {"0", false}};
  for (const auto& c : cases) {
    ScopedSettings settings{{"QUORVEL_DEAGE_ASYNC", c.value}};
    EXPECT_EQ(ModelTable::AsyncEnabled(), c.on) << c.value.value_or("unset");
  }
}

// The main holder keeps seven entries: the detector twice, the mesh, de-age, parsing and hair
// matte, then the compute backend. Dispose releases them in that same order. After that, Use
// throws InvalidOperationError, and a second Dispose adds nothing.
TEST(PipelineHolder, MainHolderOwnsSevenEntriesInReleaseOrder) {
  ScopedSettings settings;
  FakeBackendFactory f;
  f.withCompute = true;
  auto holder = HolderBuilder::BuildMainHolder(f, "");
  EXPECT_EQ(Names(holder->Owned()),
            (std::vector<std::string>{"blazeface.onnx", "blazeface.onnx", "facemesh_fp16.onnx",
                                      "facedeage_fp16.onnx", "faceparsing_fp16.onnx", "hairmatte.onnx",
                                      "compute"}));
  // The same detector object fills both detector entries.
  EXPECT_EQ(std::get<InferencePtr>(holder->Owned()[0]), std::get<InferencePtr>(holder->Owned()[1]));

  holder->Dispose();
  EXPECT_EQ(*f.disposals, (std::vector<std::string>{"blazeface.onnx", "blazeface.onnx", "facemesh_fp16.onnx",
                                                    "facedeage_fp16.onnx", "faceparsing_fp16.onnx",
                                                    "hairmatte.onnx", "compute"}));
  // made[0] is the detector, the first model opened; it is released twice because both detector
  // entries hold the same object.
  EXPECT_EQ(f.made[0]->disposeCount, 2);
  EXPECT_TRUE(holder->Disposed());
  EXPECT_THROW({ PipelineHolder::Use use(*holder); }, Quorvel::Core::InvalidOperationError);

  holder->Dispose();  // a second release does nothing
  EXPECT_EQ(f.disposals->size(), 7u);
}

// With no compute backend the seventh slot holds a null pointer. Dispose skips it, so six releases
// are recorded instead of seven.
TEST(PipelineHolder, WithoutComputeBackendTheLastEntryIsEmptyAndSkipped) {
  ScopedSettings settings;
  FakeBackendFactory f;
  auto holder = HolderBuilder::BuildMainHolder(f, "");
  ASSERT_EQ(holder->Owned().size(), 7u);
  EXPECT_EQ(Names(holder->Owned()).back(), "(empty)");
  holder->Dispose();
  EXPECT_EQ(f.disposals->size(), 6u);
}

// The inference-only holder has no compute entry, and no compute backend is made even with
// withCompute set.
TEST(PipelineHolder, InferHolderOwnsFourEntries) {
  ScopedSettings settings;
  FakeBackendFactory f;
  f.withCompute = true;
  auto holder = HolderBuilder::BuildInferHolder(f, "", "");
  EXPECT_EQ(Names(holder->Owned()), (std::vector<std::string>{"blazeface.onnx", "blazeface.onnx",
                                                              "facemesh_fp16.onnx", "facedeage_fp16.onnx"}));
  EXPECT_EQ(f.computeMade, 0);
}

TEST(PipelineHolder, AFailingReleaseDoesNotStopTheOthers) {
  ScopedSettings settings;
  FakeBackendFactory f;
  auto holder = HolderBuilder::BuildMainHolder(f, "");
  // made[1] is the mesh, the second model opened. All six releases are still recorded, and the
  // hair matte (made[4]) is released once, so one failing release does not stop those after it.
  f.made[1]->throwOnDispose = true;  // the face mesh
  holder->Dispose();
  EXPECT_EQ(f.disposals->size(), 6u);
  EXPECT_EQ(f.made[4]->disposeCount, 1);
}

// The hair matte is the fifth open. When it fails, the four models already opened are released
// once each in opening order, and the exception reaches the caller.
TEST(PipelineHolder, AFailedBuildReleasesWhatItHadBuilt) {
  ScopedSettings settings;
  FakeBackendFactory f;
  f.failFiles = {"hairmatte.onnx"};
  EXPECT_THROW(HolderBuilder::BuildMainHolder(f, ""), std::runtime_error);
  EXPECT_EQ(*f.disposals, (std::vector<std::string>{"blazeface.onnx", "facemesh_fp16.onnx",
                                                    "facedeage_fp16.onnx", "faceparsing_fp16.onnx"}));
}

// Unlike the main builder, this builder answers a failed open with nullptr instead of an
// exception, after releasing the detector and mesh it had opened.
TEST(PipelineHolder, InferHolderFailureGivesNothing) {
  ScopedSettings settings;
  FakeBackendFactory f;
  f.failFiles = {"facedeage_fp16.onnx"};
  EXPECT_EQ(HolderBuilder::BuildInferHolder(f, "", ""), nullptr);
  EXPECT_EQ(*f.disposals, (std::vector<std::string>{"blazeface.onnx", "facemesh_fp16.onnx"}));
}

// Without the async setting the target is a synchronous PipelineHolder built from the main
// holder's five requests alone.
TEST(InitTarget, SynchronousByDefault) {
  ScopedSettings settings;
  FakeBackendFactory f;
  const HandleTarget t = HolderBuilder::BuildInitTarget(f, "", nullptr);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<PipelineHolder>>(t));
  EXPECT_EQ(f.requests.size(), 5u);
}

// An asynchronous request gives the engine over both holders, its worker running and nothing released.
TEST(InitTarget, AsynchronousRequestStartsTheEngine) {
  ScopedSettings settings{{"QUORVEL_DEAGE_ASYNC", "true"}};
  FakeBackendFactory f;
  // The async engine needs both holders: 5 + 3 requests, with no release. Start throws because the
  // worker is already running. Dispose releases the main holder.
  const HandleTarget t = HolderBuilder::BuildInitTarget(f, "", "\xFF not used");
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AsyncDeageEngine>>(t));
  const auto& engine = std::get<std::shared_ptr<AsyncDeageEngine>>(t);
  EXPECT_EQ(f.requests.size(), 8u);
  EXPECT_TRUE(f.disposals->empty());
  EXPECT_FALSE(engine->MainHolder().Disposed());
  EXPECT_FALSE(engine->InferHolder().Disposed());
  EXPECT_THROW(engine->Start(), Quorvel::Core::InvalidOperationError);
  engine->Dispose();
  EXPECT_TRUE(engine->MainHolder().Disposed());
}

// The main holder opened the face mesh on the processor; the inference-only holder cannot open it on the
// GPU. The handle is then synchronous and the initialisation still succeeds.
TEST(InitTarget, FailingInferHolderLeavesASynchronousHandle) {
  ScopedSettings settings{{"QUORVEL_DEAGE_ASYNC", "1"}};
  FakeBackendFactory f;
  // Here the main holder's five opens succeed, and the inference-only holder fails at its second
  // open, the mesh on DirectMl. That makes 5 + 2 = 7 requests, and the main holder survives as a
  // synchronous target.
  f.failOnDevice = {{"facemesh_fp16.onnx", DML}};
  const HandleTarget t = HolderBuilder::BuildInitTarget(f, "", nullptr);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<PipelineHolder>>(t));
  EXPECT_FALSE(std::get<std::shared_ptr<PipelineHolder>>(t)->Disposed());
  EXPECT_EQ(f.requests.size(), 7u);
}

// BuildInitTarget gets no slider values at all here, yet a failed hair-matte open still makes it
// throw.
TEST(InitTarget, MissingHairMatteFailsEvenWithoutHairSliders) {
  ScopedSettings settings;
  FakeBackendFactory f;
  f.failFiles = {"hairmatte.onnx"};
  EXPECT_THROW(HolderBuilder::BuildInitTarget(f, "", nullptr), std::runtime_error);
}
