#pragma once
// One model run through ONNX Runtime: the model file is read through the container reader, a session is
// opened from the bytes in memory (on the platform's accelerated provider or on the processor), each packed
// R,G,B image becomes the model's float input (byte x scale + offset) and the named outputs come back as
// Tensors. One thread at a time; runs are synchronous on the caller's thread.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/backends/IInferenceBackend.h"
#include "windows/OrtHandles.h"

namespace Quorvel::Windows {

class OnnxDirectMlBackend final : public Core::Backends::IInferenceBackend {
 public:
  // modelPath: the model file (plain ONNX or a QMDL container). outShape: the shape RunRgb declares for
  // its output. outName: the output RunRgb reads; none or empty means the model's first output. scale,
  // offset: applied to every input byte. deviceId: the accelerated provider's device. cpuOnly: run on the
  // processor only. The input layout (planar or interleaved) follows the model's first input.
  OnnxDirectMlBackend(const std::string& modelPath, std::vector<int32_t> outShape,
                      std::optional<std::string> outName, float scale, float offset, int32_t deviceId,
                      bool cpuOnly);
  ~OnnxDirectMlBackend() override = default;
  OnnxDirectMlBackend(const OnnxDirectMlBackend&) = delete;
  OnnxDirectMlBackend& operator=(const OnnxDirectMlBackend&) = delete;

  std::map<std::string, Core::Backends::Tensor> RunRgbMulti(
      std::span<const uint8_t> rgb, int32_t w, int32_t h, std::span<const std::string> outputNames) override;
  Core::Backends::Tensor RunRgb(std::span<const uint8_t> rgb, int32_t w, int32_t h) override;
  // Releases the session; later calls do nothing.
  void Dispose() override;

  // The model input for an image: float data and its shape, [1, 3, h, w] planar or [1, h, w, 3] interleaved.
  std::pair<std::vector<float>, std::vector<int32_t>> BuildInput(std::span<const uint8_t> rgb, int32_t w,
                                                                 int32_t h) const;
  // BuildInput's data written into dest (of w*h*3 floats), rows in parallel; the runs use it on an array
  // they keep.
  void ConvertInput(std::span<const uint8_t> rgb, int32_t w, int32_t h, std::span<float> dest) const;

  const std::string& InputName() const { return inputName_; }
  const std::string& OutputName() const { return outputName_; }
  const std::vector<int32_t>& OutputShape() const { return outputShape_; }
  int32_t OutputCount() const { return outputCount_; }
  bool ChannelsFirst() const { return channelsFirst_; }
  // "DML" when the accelerated provider was appended, else "default" (as in the provider line).
  const std::string& Provider() const { return provider_; }
  bool Disposed() const { return !session_; }

 private:
  static void CheckImage(std::span<const uint8_t> rgb, int32_t w, int32_t h);
  std::vector<int32_t> InputShape(int32_t w, int32_t h) const;
  std::vector<UniqueOrtValue> Run(std::span<const uint8_t> rgb, int32_t w, int32_t h,
                                  const std::vector<const char*>& outputNames);

  UniqueOrtSession session_;
  std::string inputName_;
  std::string outputName_;
  std::vector<int32_t> outputShape_;
  int32_t outputCount_ = 1;
  float scale_ = 1;
  float offset_ = 0;
  bool channelsFirst_ = false;
  std::string provider_;
  std::array<float, 256> byteToFloat_{};
  std::vector<float> input_;  // the model input of the current run, kept for the next
};

}  // namespace Quorvel::Windows
