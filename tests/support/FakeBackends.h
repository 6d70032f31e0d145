/*
 * Fakes of the inference and compute interfaces that log each call into a public calls vector and
 * answer from an optional scripted std::function, or else build a default result of the expected
 * size. Tests set the public fields before handing a fake to the code under test, then read calls,
 * counts and disposeCount afterwards. Dispose only counts, so a fake still answers after release.
 * BlazeFaceOutputs builds detector outputs by hand, so a test can choose whether and where a face
 * is found without a model.
 */
#pragma once
// Recording, counting fakes of the two backend interfaces, shared by every test.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/backends/IComputeBackend.h"
#include "core/backends/IInferenceBackend.h"

namespace QuorvelTest {

using Quorvel::Core::Backends::Tensor;

// Answers each call from a scripted function (or a zero tensor of the given shape) and counts calls.
class FakeInferenceBackend : public Quorvel::Core::Backends::IInferenceBackend {
 public:
  // One logged inference call: the frame size, the output names asked for (empty for RunRgb), and
  // the pixels only if keepPixels was set before the call.
  struct Call {
    std::vector<uint8_t> rgb;
    int32_t w = 0, h = 0;
    std::vector<std::string> names;
  };

  // Scripted answer for RunRgb; when empty, the call returns Zero(). onRunMulti does the same for
  // RunRgbMulti.
  std::function<Tensor(std::span<const uint8_t>, int32_t, int32_t)> onRun;
  std::function<std::map<std::string, Tensor>(std::span<const uint8_t>, int32_t, int32_t,
                                              std::span<const std::string>)>
      onRunMulti;
  // Shape of the default zero tensor, whose element count is the product of the dimensions, so the
  // default {1} yields one float.
  std::vector<int32_t> shape{1};
  std::vector<Call> calls;
  int disposeCount = 0;
  // Off by default, so frames are not copied; turn it on to check the pixels passed in.
  bool keepPixels = false;

  // Logs first, then lets onRunMulti answer. Without it, each requested name maps to its own zero
  // tensor, and a repeated name keeps one entry because emplace does not overwrite.
  std::map<std::string, Tensor> RunRgbMulti(std::span<const uint8_t> rgb, int32_t w, int32_t h,
                                            std::span<const std::string> names) override {
    Record(rgb, w, h, names);
    if (onRunMulti) return onRunMulti(rgb, w, h, names);
    std::map<std::string, Tensor> out;
    for (const auto& n : names) out.emplace(n, Zero());
    return out;
  }
  Tensor RunRgb(std::span<const uint8_t> rgb, int32_t w, int32_t h) override {
    Record(rgb, w, h, {});
    if (onRun) return onRun(rgb, w, h);
    return Zero();
  }
  // Only counts; tests read disposeCount to see how many times the backend was released.
  void Dispose() override { ++disposeCount; }
  size_t CallCount() const { return calls.size(); }

 private:
  // Example: shape {1, 896, 16} gives 14336 zeros, and any dimension of 0 gives an empty tensor.
  Tensor Zero() const {
    int64_t n = 1;
    for (int32_t d : shape) n *= d;
    return Tensor(shape, std::vector<float>(static_cast<size_t>(n), 0.0f));
  }
  // Called before any scripted function runs, so the call is in calls even if the script throws.
  void Record(std::span<const uint8_t> rgb, int32_t w, int32_t h, std::span<const std::string> names) {
    Call c;
    if (keepPixels) c.rgb.assign(rgb.begin(), rgb.end());
    c.w = w;
    c.h = h;
    c.names.assign(names.begin(), names.end());
    calls.push_back(std::move(c));
  }
};

// Records every call by name with its scalar arguments; each operation returns a scripted result or,
// by default, a plain answer of the right length (a copy of the source, or zeros).
class FakeComputeBackend : public Quorvel::Core::Backends::IComputeBackend {
 public:
  using PixelArray = Quorvel::Core::Backends::PixelArray;
  struct Call {
    std::string op;
    std::vector<double> args;  // integers and reals in call order (arrays left out)
  };
  std::vector<Call> calls;
  int disposeCount = 0;
  // Optional overrides by operation.
  std::function<std::vector<uint8_t>(const std::string& op, size_t bytes)> bytesResult;
  std::function<std::vector<float>(const std::string& op, size_t count)> floatsResult;

  // Counts by operation name; two GaussianBlur calls and one Relight give Count("GaussianBlur") ==
  // 2.
  size_t Count(const std::string& op) const {
    size_t n = 0;
    for (const auto& c : calls) n += c.op == op;
    return n;
  }

  // prev is neither logged nor used; by default the answer is current unchanged.
  std::vector<float> MaskEma(std::span<const float> prev, std::span<const float> current, int32_t width,
                             int32_t height, float factor, int32_t shiftX, int32_t shiftY) override {
    calls.push_back({"MaskEma", {double(width), double(height), factor, double(shiftX), double(shiftY)}});
    (void)prev;
    return Floats("MaskEma", current.size(), current);
  }
  std::vector<float> GaussianBlur(std::span<const float> src, int32_t width, int32_t height, int32_t channels,
                                  double sigma) override {
    calls.push_back({"GaussianBlur", {double(width), double(height), double(channels), sigma}});
    return Floats("GaussianBlur", src.size(), src);
  }
  std::vector<uint8_t> AffineWarp(const PixelArray& src, int32_t srcW, int32_t srcH, int32_t dstW,
                                  int32_t dstH, double a, double b, double c, double d, double tx,
                                  double ty) override {
    calls.push_back(
        {"AffineWarp", {double(srcW), double(srcH), double(dstW), double(dstH), a, b, c, d, tx, ty}});
    (void)src;
    // copyOf is empty, so the default is dstW * dstH * 3 zero bytes; 256 x 256 gives 196608.
    return Bytes("AffineWarp", size_t(dstW) * size_t(dstH) * 3, {});
  }
  std::vector<uint8_t> MorphWarp(std::span<const float> field, int32_t mapW, int32_t mapH,
                                 const PixelArray& src, int32_t w, int32_t h) override {
    calls.push_back({"MorphWarp", {double(mapW), double(mapH), double(w), double(h)}});
    (void)field;
    // By default, a same-size copy of the source frame.
    return Bytes("MorphWarp", src->size(), *src);
  }
  std::vector<uint8_t> Relight(const PixelArray& src, int32_t w, int32_t h,
                               std::optional<std::span<const float>> hair, int32_t hairDim,
                               std::optional<std::span<const float>> skin, int32_t skinDim,
                               std::span<const float> u) override {
    // For hair and skin only their presence (1 or 0) is logged, and for u only its length.
    calls.push_back({"Relight",
                     {double(w), double(h), double(hair.has_value()), double(hairDim),
                      double(skin.has_value()), double(skinDim), double(u.size())}});
    return Bytes("Relight", src->size(), *src);
  }
  std::vector<uint8_t> DeageComposite(const PixelArray& frame, const PixelArray&, const PixelArray&,
                                      std::span<const float>, int32_t w, int32_t h, double biasR,
                                      double biasG, double biasB, double amount) override {
    calls.push_back({"DeageComposite", {double(w), double(h), biasR, biasG, biasB, amount}});
    return Bytes("DeageComposite", frame->size(), *frame);
  }
  std::vector<uint8_t> DeageFused(const PixelArray& frame, int32_t w, int32_t h, std::span<const uint8_t>,
                                  std::span<const uint8_t>, int32_t dim, std::span<const float>,
                                  std::span<const double> bias, double amount, double a, double b, double c,
                                  double d, double tx, double ty) override {
    // The bias values sit between dim and amount, so the length of args follows bias: three bias
    // values give 3 + 3 + 7 = 13 entries.
    std::vector<double> args{double(w), double(h), double(dim)};
    args.insert(args.end(), bias.begin(), bias.end());
    args.insert(args.end(), {amount, a, b, c, d, tx, ty});
    calls.push_back({"DeageFused", args});
    return Bytes("DeageFused", frame->size(), *frame);
  }
  std::vector<uint8_t> DeageFinish(const PixelArray& src, int32_t w, int32_t h, std::span<const float>,
                                   int32_t dim,
                                   const Quorvel::Core::Backends::DeageFinishParams& p) override {
    // Every field of p is logged after w, h and dim, in a fixed order that tests index into.
    calls.push_back({"DeageFinish",
                     {double(w), double(h), double(dim), p.a, p.b, p.c, p.d, p.tx, p.ty, p.gain, p.lumaSigma,
                      p.cap, p.darkFloor, p.range, p.corrSigma, p.broadSigma, p.broadK, p.k, p.sharpSigma}});
    return Bytes("DeageFinish", src->size(), *src);
  }
  void Dispose() override { ++disposeCount; }

 private:
  // bytesResult takes precedence. Otherwise the result is a copy when copyOf has exactly n bytes,
  // and n zeros on any size mismatch.
  std::vector<uint8_t> Bytes(const std::string& op, size_t n, std::span<const uint8_t> copyOf) {
    if (bytesResult) return bytesResult(op, n);
    if (copyOf.size() == n) return {copyOf.begin(), copyOf.end()};
    return std::vector<uint8_t>(n, 0);
  }
  // Unlike Bytes, this does no size check: the default is always a copy of copyOf, and n only
  // reaches floatsResult.
  std::vector<float> Floats(const std::string& op, size_t n, std::span<const float> copyOf) {
    if (floatsResult) return floatsResult(op, n);
    return {copyOf.begin(), copyOf.end()};
  }
};

// Face-detector outputs ("regressors" 896 x 16, "classificators" 896) that decode to one face box centred at
// (u, v) with size (w, h), in fractions of the detector's crop, or to no face at all.
inline std::map<std::string, Tensor> BlazeFaceOutputs(bool present, double u = 0.5, double v = 0.5,
                                                      double w = 0.3, double h = 0.3) {
  // Every anchor starts with a score of -10 and zero offsets; with present false, this is the
  // whole output.
  std::vector<float> reg(896 * 16, 0.0f), cls(896, -10.0f);
  if (present) {
    // Anchor 0 sits at (1/32, 1/32) with unit size.
    cls[0] = 4;
    // Offsets are in 128-pixel crop units from anchor 0's centre: u = 0.5 gives reg[0] = (0.5 -
    // 0.03125) * 128 = 60, and w = 0.3 gives reg[2] = 38.4.
    reg[0] = float((u - 0.03125) * 128);
    reg[1] = float((v - 0.03125) * 128);
    reg[2] = float(w * 128);
    reg[3] = float(h * 128);
  }
  std::map<std::string, Tensor> out;
  // The shapes {1, 896, 16} and {1, 896, 1} match the sizes of reg and cls.
  out.emplace("regressors", Tensor({1, 896, 16}, std::move(reg)));
  out.emplace("classificators", Tensor({1, 896, 1}, std::move(cls)));
  return out;
}

}  // namespace QuorvelTest
