#include "windows/OnnxDirectMlBackend.h"

#include <cstdio>
#include <filesystem>
#include <limits>

#include "core/errors/Exceptions.h"
#include "core/parallel/WorkerPool.h"
#include "core/security/BuildSecretKeyProvider.h"
#include "core/security/EncryptedModelLoader.h"
#include "windows/ExecutionProviders.h"
#include "windows/OrtRuntime.h"

namespace Quorvel::Windows {
using Core::Backends::Tensor;

namespace {

std::string TakeName(const OrtRuntime& runtime, OrtStatus* status, char* name) {
  UniqueOrtText owned(name);
  runtime.Check(status);
  return owned ? std::string(owned.get()) : std::string();
}

// Dimensions of a tensor's type information (a symbolic dimension reads as -1).
std::vector<int64_t> Dimensions(const OrtRuntime& runtime, const OrtTensorTypeAndShapeInfo* info) {
  const OrtApi& api = runtime.Api();
  size_t count = 0;
  runtime.Check(api.GetDimensionsCount(info, &count));
  std::vector<int64_t> dims(count);
  if (count) runtime.Check(api.GetDimensions(info, dims.data(), count));
  return dims;
}

// A run result as a float tensor: its dimensions and a copy of its data.
struct FloatOutput {
  std::vector<int32_t> dims;
  std::vector<float> data;
};

FloatOutput ReadFloatOutput(const OrtRuntime& runtime, OrtValue* value, const std::string& name) {
  const OrtApi& api = runtime.Api();
  const auto notFloat = [&] {
    return Core::InvalidOperationError("output '" + name + "' is not a float tensor");
  };
  int isTensor = 0;
  if (!value) throw notFloat();
  runtime.Check(api.IsTensor(value, &isTensor));
  if (!isTensor) throw notFloat();

  OrtTensorTypeAndShapeInfo* rawInfo = nullptr;
  runtime.Check(api.GetTensorTypeAndShape(value, &rawInfo));
  UniqueOrtTensorTypeAndShapeInfo info(rawInfo);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  runtime.Check(api.GetTensorElementType(info.get(), &type));
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) throw notFloat();

  FloatOutput out;
  for (int64_t d : Dimensions(runtime, info.get())) {
    if (d < 0 || d > std::numeric_limits<int32_t>::max()) {
      throw Core::InvalidOperationError("output '" + name + "' has dimension " + std::to_string(d) +
                                        " outside the int32 range");
    }
    out.dims.push_back(static_cast<int32_t>(d));
  }
  size_t count = 0;
  runtime.Check(api.GetTensorShapeElementCount(info.get(), &count));
  if (count) {
    void* data = nullptr;
    runtime.Check(api.GetTensorMutableData(value, &data));
    const float* first = static_cast<const float*>(data);
    out.data.assign(first, first + count);
  }
  return out;
}

// Models whose first input holds at most this many values run on one operator thread.
constexpr int64_t kSmallInputElements = 128 * 128 * 3;

// The number of values of the session's first input when every dimension is fixed, else 0.
int64_t FixedInputElements(const OrtRuntime& runtime, OrtSession* session) {
  const OrtApi& api = runtime.Api();
  size_t inputs = 0;
  runtime.Check(api.SessionGetInputCount(session, &inputs));
  if (inputs == 0) return 0;
  OrtTypeInfo* rawTypeInfo = nullptr;
  runtime.Check(api.SessionGetInputTypeInfo(session, 0, &rawTypeInfo));
  UniqueOrtTypeInfo typeInfo(rawTypeInfo);
  const OrtTensorTypeAndShapeInfo* tensorInfo = nullptr;  // owned by typeInfo
  runtime.Check(api.CastTypeInfoToTensorInfo(typeInfo.get(), &tensorInfo));
  if (!tensorInfo) return 0;
  int64_t count = 1;
  for (const int64_t d : Dimensions(runtime, tensorInfo)) {
    if (d <= 0 || d > kSmallInputElements) return 0;
    count *= d;
    if (count > kSmallInputElements) return 0;
  }
  return count;
}

}  // namespace

OnnxDirectMlBackend::OnnxDirectMlBackend(const std::string& modelPath, std::vector<int32_t> outShape,
                                         std::optional<std::string> outName, float scale, float offset,
                                         int32_t deviceId, bool cpuOnly)
    : scale_(scale), offset_(offset) {
  // A product then a sum, each rounded to single precision (the build forbids contraction into an FMA).
  for (int b = 0; b < 256; ++b) {
    float v = static_cast<float>(b) * scale_;
    v = v + offset_;
    byteToFloat_[static_cast<size_t>(b)] = v;
  }

  // The key is built only for a container. The model bytes, deciphered ones included, are wiped when the
  // session has them and on every failure.
  Core::Security::SecretBytes model(Core::Security::EncryptedModelLoader::LoadBytesWithKeySource(
      modelPath, [] { return Core::Security::BuildSecretKeyProvider::GetKey(); }));

  OrtRuntime& runtime = OrtRuntime::Instance();
  const OrtApi& api = runtime.Api();

  // threads: the session's own pool of operator threads, 0 for the runtime's choice (one per core).
  const auto open = [&](int threads) {
    OrtSessionOptions* rawOptions = nullptr;
    runtime.Check(api.CreateSessionOptions(&rawOptions));
    UniqueOrtSessionOptions options(rawOptions);
    runtime.Check(api.SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL));
    runtime.Check(api.DisableMemPattern(options.get()));
    runtime.Check(api.SetSessionExecutionMode(options.get(), ORT_SEQUENTIAL));
    // Each session has its own pool of inference threads; left spinning after a run, they would take the
    // processor from the library's own parallel loops and from the other sessions of the frame.
    runtime.Check(api.AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning", "0"));
    if (threads > 0) runtime.Check(api.SetIntraOpNumThreads(options.get(), threads));
    std::string accelerated;
    if (!cpuOnly) accelerated = AppendAcceleratedProvider(runtime, options.get(), deviceId);
    provider_ = accelerated.empty() ? "default" : accelerated;

    OrtSession* rawSession = nullptr;
    runtime.Check(
        api.CreateSessionFromArray(runtime.Env(), model.data(), model.size(), options.get(), &rawSession));
    return UniqueOrtSession(rawSession);
  };
  UniqueOrtSession session = open(0);
  // A model with a small fixed input (the face detector's 128x128) works on tensors too small to share out:
  // waking the pool for each operator costs more than it saves, so it runs on the calling thread alone.
  const int64_t fixedInput = FixedInputElements(runtime, session.get());
  if (fixedInput > 0 && fixedInput <= kSmallInputElements) session = open(1);
  // The session holds what it needs; the model bytes are not kept.
  model = Core::Security::SecretBytes();

  const std::string line =
      "quorvel: provider " + std::filesystem::path(modelPath).stem().string() + " -> " + provider_ + "\r\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);

  size_t inputs = 0;
  runtime.Check(api.SessionGetInputCount(session.get(), &inputs));
  if (inputs == 0) throw Core::InvalidOperationError("model " + modelPath + " has no input");
  OrtAllocator* allocator = nullptr;
  runtime.Check(api.GetAllocatorWithDefaultOptions(&allocator));
  char* rawName = nullptr;
  OrtStatus* status = api.SessionGetInputName(session.get(), 0, allocator, &rawName);
  inputName_ = TakeName(runtime, status, rawName);

  OrtTypeInfo* rawTypeInfo = nullptr;
  runtime.Check(api.SessionGetInputTypeInfo(session.get(), 0, &rawTypeInfo));
  UniqueOrtTypeInfo typeInfo(rawTypeInfo);
  const OrtTensorTypeAndShapeInfo* tensorInfo = nullptr;  // owned by typeInfo; null for a non-tensor input
  runtime.Check(api.CastTypeInfoToTensorInfo(typeInfo.get(), &tensorInfo));
  if (tensorInfo) {
    const std::vector<int64_t> dims = Dimensions(runtime, tensorInfo);
    channelsFirst_ = dims.size() == 4 && dims[1] == 3;
  }

  if (outName && !outName->empty()) {
    outputName_ = *outName;
  } else {
    size_t outputs = 0;
    runtime.Check(api.SessionGetOutputCount(session.get(), &outputs));
    if (outputs == 0) throw Core::InvalidOperationError("model " + modelPath + " has no output");
    rawName = nullptr;
    status = api.SessionGetOutputName(session.get(), 0, allocator, &rawName);
    outputName_ = TakeName(runtime, status, rawName);
  }

  outputShape_ = std::move(outShape);
  // 32-bit wrap-around product, as declared shapes are multiplied everywhere else.
  uint32_t count = 1;
  for (int32_t d : outputShape_) count *= static_cast<uint32_t>(d);
  outputCount_ = static_cast<int32_t>(count);

  session_ = std::move(session);
}

void OnnxDirectMlBackend::CheckImage(std::span<const uint8_t> rgb, int32_t w, int32_t h) {
  const int64_t expected = static_cast<int64_t>(w) * h * 3;
  // Negative sizes are refused too: two of them would multiply to a plausible length.
  if (w < 0 || h < 0 || static_cast<int64_t>(rgb.size()) != expected) {
    throw Core::ArgumentError("rgb length " + std::to_string(rgb.size()) + " != " + std::to_string(w) + "x" +
                              std::to_string(h) + "x3");
  }
}

std::vector<int32_t> OnnxDirectMlBackend::InputShape(int32_t w, int32_t h) const {
  return channelsFirst_ ? std::vector<int32_t>{1, 3, h, w} : std::vector<int32_t>{1, h, w, 3};
}

std::pair<std::vector<float>, std::vector<int32_t>> OnnxDirectMlBackend::BuildInput(
    std::span<const uint8_t> rgb, int32_t w, int32_t h) const {
  CheckImage(rgb, w, h);
  std::vector<float> data(rgb.size());
  if (!channelsFirst_) {
    for (size_t i = 0; i < rgb.size(); ++i) data[i] = byteToFloat_[rgb[i]];
    return {std::move(data), InputShape(w, h)};
  }
  const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
  float* r = data.data();
  float* g = r + plane;
  float* b = g + plane;
  for (size_t p = 0; p < plane; ++p) {
    r[p] = byteToFloat_[rgb[3 * p]];
    g[p] = byteToFloat_[rgb[3 * p + 1]];
    b[p] = byteToFloat_[rgb[3 * p + 2]];
  }
  return {std::move(data), InputShape(w, h)};
}

void OnnxDirectMlBackend::ConvertInput(std::span<const uint8_t> rgb, int32_t w, int32_t h,
                                       std::span<float> dest) const {
  CheckImage(rgb, w, h);
  if (dest.size() != rgb.size()) {
    throw Core::ArgumentError("input buffer holds " + std::to_string(dest.size()) + " floats, needs " +
                              std::to_string(rgb.size()));
  }
  const size_t width = static_cast<size_t>(w);
  const size_t plane = width * static_cast<size_t>(h);
  const uint8_t* in = rgb.data();
  float* out = dest.data();
  const float* table = byteToFloat_.data();
  // Every element is one table entry, so rows convert in parallel to the same values.
  Core::Parallel::ForEachRow(0, h, int64_t{w} * 3, [&](int32_t y) {
    const size_t first = static_cast<size_t>(y) * width;
    if (!channelsFirst_) {
      for (size_t i = first * 3; i < (first + width) * 3; ++i) out[i] = table[in[i]];
      return;
    }
    for (size_t p = first; p < first + width; ++p) {
      out[p] = table[in[3 * p]];
      out[plane + p] = table[in[3 * p + 1]];
      out[2 * plane + p] = table[in[3 * p + 2]];
    }
  });
}

std::vector<UniqueOrtValue> OnnxDirectMlBackend::Run(std::span<const uint8_t> rgb, int32_t w, int32_t h,
                                                     const std::vector<const char*>& outputNames) {
  if (!session_) throw Core::InvalidOperationError("inference backend used after Dispose");
  CheckImage(rgb, w, h);
  // The input array is kept from run to run: no frame-sized allocation and zero-fill per call. The runtime
  // reads it only while this call runs.
  if (input_.size() != rgb.size()) {
    input_.clear();
    input_.shrink_to_fit();
    input_.resize(rgb.size());
  }
  ConvertInput(rgb, w, h, input_);
  const std::vector<int32_t> shape = InputShape(w, h);
  std::vector<float>& data = input_;

  const OrtRuntime& runtime = OrtRuntime::Instance();
  const OrtApi& api = runtime.Api();
  const std::vector<int64_t> dims(shape.begin(), shape.end());
  OrtValue* rawInput = nullptr;
  // The tensor reads the converted array in place; it lives until the end of this call.
  runtime.Check(api.CreateTensorWithDataAsOrtValue(runtime.CpuMemory(), data.data(),
                                                   data.size() * sizeof(float), dims.data(), dims.size(),
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &rawInput));
  UniqueOrtValue input(rawInput);

  const char* inputNames[] = {inputName_.c_str()};
  const OrtValue* inputs[] = {input.get()};
  std::vector<OrtValue*> raw(outputNames.size(), nullptr);
  // The session's own threads do the work: the library's pool would only poll against them.
  Core::Parallel::WorkerPool::Shared()->Rest();
  OrtStatus* status = api.Run(session_.get(), nullptr, inputNames, inputs, 1, outputNames.data(),
                              outputNames.size(), raw.data());
  // Take ownership of whatever came back before looking at the status.
  std::vector<UniqueOrtValue> results;
  results.reserve(raw.size());
  for (OrtValue* v : raw) results.emplace_back(v);
  runtime.Check(status);
  return results;
}

Tensor OnnxDirectMlBackend::RunRgb(std::span<const uint8_t> rgb, int32_t w, int32_t h) {
  const std::vector<UniqueOrtValue> results = Run(rgb, w, h, {outputName_.c_str()});
  FloatOutput out = ReadFloatOutput(OrtRuntime::Instance(), results.at(0).get(), outputName_);
  if (static_cast<int64_t>(out.data.size()) != outputCount_) {
    throw Core::InvalidOperationError("output '" + outputName_ + "' produced " +
                                      std::to_string(out.data.size()) + " elems, expected " +
                                      std::to_string(outputCount_));
  }
  return Tensor(outputShape_, std::move(out.data));
}

std::map<std::string, Tensor> OnnxDirectMlBackend::RunRgbMulti(std::span<const uint8_t> rgb, int32_t w,
                                                               int32_t h,
                                                               std::span<const std::string> outputNames) {
  std::vector<const char*> names;
  names.reserve(outputNames.size());
  for (const auto& n : outputNames) names.push_back(n.c_str());
  const std::vector<UniqueOrtValue> results = Run(rgb, w, h, names);

  std::map<std::string, Tensor> map;
  const OrtRuntime& runtime = OrtRuntime::Instance();
  for (size_t i = 0; i < results.size(); ++i) {
    FloatOutput out = ReadFloatOutput(runtime, results[i].get(), outputNames[i]);
    map.insert_or_assign(outputNames[i], Tensor(std::move(out.dims), std::move(out.data)));
  }
  return map;
}

void OnnxDirectMlBackend::Dispose() {
  session_.reset();
}

}  // namespace Quorvel::Windows
