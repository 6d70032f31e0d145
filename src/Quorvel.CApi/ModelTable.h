#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvel::CApi {

// Where a model runs: on the processor alone, or with the GPU execution provider on device 0.
enum class ModelDevice { Processor, DirectMl };

// Everything a backend needs to open one model of the table.
struct ModelRequest {
  std::string path;  // models folder joined with the file name
  std::string outputName;
  std::vector<int32_t> outputShape;
  float scale = 1.0f;  // input value = byte * scale + offset
  float offset = 0.0f;
  int32_t deviceId = 0;
  ModelDevice device = ModelDevice::Processor;

  bool CpuOnly() const { return device == ModelDevice::Processor; }
  bool operator==(const ModelRequest&) const = default;
};

// The model table and the mode variables it depends on. Every function reads the environment afresh.
class ModelTable {
 public:
  static constexpr const char* kDetectorFile = "blazeface.onnx";
  static constexpr const char* kMeshFile = "facemesh_fp16.onnx";
  static constexpr const char* kDeageFile = "facedeage_fp16.onnx";
  static constexpr const char* kParsingFile = "faceparsing_fp16.onnx";
  static constexpr const char* kHairMatteFile = "hairmatte.onnx";
  static constexpr int32_t kInferDim = 256;

  // The folder joined with the file name; an empty folder gives the bare name (current folder).
  static std::string ModelPath(std::string_view folder, std::string_view file);

  // QUORVEL_YOUNGER_DIM: an integer of at least 1, else 256.
  static int32_t YoungerDim();
  // QUORVEL_DEAGE_MODEL equal to "half" ignoring case selects the "_half" variant of the de-age file.
  static std::string DeageFileName();
  // True when the variable's whole value is exactly the text given.
  static bool IsExactly(std::string_view variable, std::string_view value);
  // QUORVEL_DEAGE_ASYNC exactly "1", or "true" ignoring case.
  static bool AsyncEnabled();

  // One entry per model; each reads its device switch at the call.
  static ModelRequest Detector(std::string_view folder);
  static ModelRequest MainMesh(std::string_view folder);
  static ModelRequest InferMesh(std::string_view folder);
  static ModelRequest MainDeage(std::string_view folder, const std::string& file, int32_t dim);
  static ModelRequest InferDeage(std::string_view folder, const std::string& file);
  static ModelRequest Parsing(std::string_view folder);
  static ModelRequest HairMatte(std::string_view folder);
};

}  // namespace Quorvel::CApi
