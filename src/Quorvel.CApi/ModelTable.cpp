/*
 * Builds the request that opens each model of the table. Each entry joins the folder with a fixed
 * file name, fixes the output name, shape, input scale and offset, and picks the device from an
 * environment switch read at that call. The mode helpers read the environment the same way, so a
 * variable changed between calls takes effect at the next build. Nothing here opens a model.
 */
#include "Quorvel.CApi/ModelTable.h"

#include <filesystem>

#include "core/parameters/Settings.h"

namespace Quorvel::CApi {

using Core::Parameters::Settings;

namespace {

// Scales in single precision: 2/255 and 1/255 as the backend multiplies them.
constexpr float kTwoOver255 = 2.0f / 255.0f;
constexpr float kOneOver255 = 1.0f / 255.0f;

// Folds only ASCII A to Z, and compares lengths first, so "HALF" matches "half" but " half" or
// "halfs" does not.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Sets deviceId to 0 on every path, so the table never selects another GPU.
ModelRequest Make(std::string_view folder, std::string_view file, std::string name,
                  std::vector<int32_t> shape, float scale, float offset, ModelDevice device) {
  ModelRequest r;
  r.path = ModelTable::ModelPath(folder, file);
  r.outputName = std::move(name);
  r.outputShape = std::move(shape);
  r.scale = scale;
  r.offset = offset;
  r.deviceId = 0;
  r.device = device;
  return r;
}

}  // namespace

std::string ModelTable::ModelPath(std::string_view folder, std::string_view file) {
  if (folder.empty()) return std::string(file);
  // With std::filesystem, an absolute file name replaces the folder in the join instead of being
  // appended to it.
  return (std::filesystem::path(folder) / std::filesystem::path(file)).string();
}

int32_t ModelTable::YoungerDim() {
  return Settings::Integer("QUORVEL_YOUNGER_DIM", 256, [](int32_t v) { return v >= 1; });
}

std::string ModelTable::DeageFileName() {
  const auto mode = Settings::Get("QUORVEL_DEAGE_MODEL");
  // Any other value, including unset, gives the full de-age file.
  if (mode && EqualsIgnoringCase(*mode, "half")) return "facedeage_fp16_half.onnx";
  return kDeageFile;
}

bool ModelTable::IsExactly(std::string_view variable, std::string_view value) {
  const auto v = Settings::Get(variable);
  // No trimming is done: "1 " or "01" is not "1", and an unset variable gives false.
  return v && *v == value;
}

bool ModelTable::AsyncEnabled() {
  const auto v = Settings::Get("QUORVEL_DEAGE_ASYNC");
  // "1" must match exactly while "true" ignores case, so "TRUE" enables but "yes" and "2" do not.
  return v && (*v == "1" || EqualsIgnoringCase(*v, "true"));
}

ModelRequest ModelTable::Detector(std::string_view folder) {
  const auto device = IsExactly("QUORVEL_BLAZE_GPU", "1") ? ModelDevice::DirectMl : ModelDevice::Processor;
  // Maps bytes onto -1 to 1: 0 gives -1, 255 gives 1, and 128 gives 128 × 2/255 − 1 ≈ 0.0039.
  return Make(folder, kDetectorFile, "regressors", {1, 896, 16}, kTwoOver255, -1.0f, device);
}

ModelRequest ModelTable::MainMesh(std::string_view folder) {
  const auto device = IsExactly("QUORVEL_MESH_GPU", "1") ? ModelDevice::DirectMl : ModelDevice::Processor;
  return Make(folder, kMeshFile, "Identity", {1, 1, 1, 1434}, kOneOver255, 0.0f, device);
}

ModelRequest ModelTable::InferMesh(std::string_view folder) {
  // Always uses the GPU provider and ignores QUORVEL_MESH_GPU, unlike MainMesh.
  return Make(folder, kMeshFile, "Identity", {1, 1, 1, 1434}, kOneOver255, 0.0f, ModelDevice::DirectMl);
}

ModelRequest ModelTable::MainDeage(std::string_view folder, const std::string& file, int32_t dim) {
  // Here the GPU is the default and only "1" forces the processor.
  const auto device =
      IsExactly("QUORVEL_DEAGE_INFER_CPU", "1") ? ModelDevice::Processor : ModelDevice::DirectMl;
  return Make(folder, file, "out", {1, dim, dim, 3}, kOneOver255, 0.0f, device);
}

ModelRequest ModelTable::InferDeage(std::string_view folder, const std::string& file) {
  // This is the reverse of MainDeage: unset means the processor, and only "0" selects the GPU.
  const auto device =
      IsExactly("QUORVEL_DEAGE_INFER_CPU", "0") ? ModelDevice::DirectMl : ModelDevice::Processor;
  // The size is fixed at kInferDim and does not follow QUORVEL_YOUNGER_DIM.
  return Make(folder, file, "out", {1, kInferDim, kInferDim, 3}, kOneOver255, 0.0f, device);
}

ModelRequest ModelTable::Parsing(std::string_view folder) {
  return Make(folder, kParsingFile, "Identity", {1, 256, 256, 6}, kOneOver255, 0.0f, ModelDevice::DirectMl);
}

ModelRequest ModelTable::HairMatte(std::string_view folder) {
  return Make(folder, kHairMatteFile, "matte", {1, 1, 512, 512}, kOneOver255, 0.0f, ModelDevice::DirectMl);
}

}  // namespace Quorvel::CApi
