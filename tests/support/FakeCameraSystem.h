#pragma once
// A camera system for tests: declared devices, native modes, the delivered type and a script of reads.
// The state of each device stays reachable through its shared_ptr after the reader has been handed on.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/camera/ICameraSystem.h"

namespace QuorvelTest {

namespace Cam = Quorvel::Platform::Camera;

// One scripted read. Without a script entry the stream has ended.
struct FakeRead {
  enum class Kind { Frame, Fail, NoSample, Unreadable, EndOfStream };
  Kind What = Kind::Frame;
  std::vector<uint8_t> Bytes;    // the sample's contents (Frame)
  std::function<void()> Before;  // runs just before the read returns (to act as the other thread)

  static FakeRead Frame(std::vector<uint8_t> bytes) { return {Kind::Frame, std::move(bytes), {}}; }
  static FakeRead Fail() { return {Kind::Fail, {}, {}}; }
  static FakeRead NoSample() { return {Kind::NoSample, {}, {}}; }
  static FakeRead Unreadable() { return {Kind::Unreadable, {}, {}}; }
  static FakeRead EndOfStream() { return {Kind::EndOfStream, {}, {}}; }
};

struct FakeDeviceState {
  std::string Name;
  bool ActivateFails = false;
  bool ReaderFails = false;
  std::vector<Cam::NativeMediaType> Modes;
  Cam::CameraStatus Rgb32Status = Cam::kCameraOk;
  // The delivered type after RGB32 output is set; nothing = it cannot be read. Width and height 0 here
  // mean "the chosen native mode's size".
  std::optional<Cam::CurrentMediaType> Delivered = Cam::CurrentMediaType{};
  std::deque<FakeRead> Reads;
  // When set, serves every read once the script has run out, so that the stream never ends.
  std::function<FakeRead()> Endless;

  // What the engine did.
  int Activations = 0;
  std::optional<uint32_t> CurrentNativeIndex;
  bool Rgb32Requested = false;
  int ReadCount = 0;
  int LiveSamples = 0;  // samples handed out and not yet released
};

class FakeCameraSample final : public Cam::ICameraSample {
 public:
  FakeCameraSample(std::shared_ptr<FakeDeviceState> state, std::optional<std::vector<uint8_t>> bytes)
      : state_(std::move(state)), bytes_(std::move(bytes)) {
    ++state_->LiveSamples;
  }
  ~FakeCameraSample() override { --state_->LiveSamples; }
  std::optional<std::span<const uint8_t>> Bytes() const override {
    if (!bytes_) return std::nullopt;
    return std::span<const uint8_t>(*bytes_);
  }

 private:
  std::shared_ptr<FakeDeviceState> state_;
  std::optional<std::vector<uint8_t>> bytes_;
};

class FakeCameraReader final : public Cam::ICameraReader {
 public:
  explicit FakeCameraReader(std::shared_ptr<FakeDeviceState> state) : state_(std::move(state)) {}

  std::optional<Cam::NativeMediaType> GetNativeMediaType(uint32_t index) override {
    if (index >= state_->Modes.size()) return std::nullopt;
    return state_->Modes[index];
  }
  Cam::CameraStatus SetCurrentNativeType(uint32_t index) override {
    if (index >= state_->Modes.size()) return Cam::CameraStatusFromErrno(22);
    state_->CurrentNativeIndex = index;
    return Cam::kCameraOk;
  }
  Cam::CameraStatus SetRgb32Output() override {
    state_->Rgb32Requested = true;
    return state_->Rgb32Status;
  }
  std::optional<Cam::CurrentMediaType> GetCurrentMediaType() override {
    if (!state_->Delivered) return std::nullopt;
    Cam::CurrentMediaType t = *state_->Delivered;
    if (t.Width == 0 && t.Height == 0 && state_->CurrentNativeIndex) {
      t.Width = state_->Modes[*state_->CurrentNativeIndex].Width;
      t.Height = state_->Modes[*state_->CurrentNativeIndex].Height;
    }
    return t;
  }
  Cam::SampleRead ReadSample() override {
    ++state_->ReadCount;
    Cam::SampleRead result;
    if (state_->Reads.empty() && !state_->Endless) {
      result.EndOfStream = true;
      return result;
    }
    FakeRead read;
    if (state_->Reads.empty()) {
      read = state_->Endless();
    } else {
      read = std::move(state_->Reads.front());
      state_->Reads.pop_front();
    }
    if (read.Before) read.Before();
    switch (read.What) {
      case FakeRead::Kind::Frame:
        result.Sample = std::make_unique<FakeCameraSample>(state_, std::move(read.Bytes));
        break;
      case FakeRead::Kind::Fail:
        result.Status = Cam::CameraStatusFromErrno(5);
        break;
      case FakeRead::Kind::NoSample:
        break;
      case FakeRead::Kind::Unreadable:
        result.Sample = std::make_unique<FakeCameraSample>(state_, std::nullopt);
        break;
      case FakeRead::Kind::EndOfStream:
        result.EndOfStream = true;
        break;
    }
    return result;
  }

 private:
  std::shared_ptr<FakeDeviceState> state_;
};

class FakeCameraSystem final : public Cam::ICameraSystem {
 public:
  // Adds a device; the returned state can be changed until the device is activated and inspected after.
  std::shared_ptr<FakeDeviceState> AddDevice(std::string name, std::vector<Cam::NativeMediaType> modes = {}) {
    auto state = std::make_shared<FakeDeviceState>();
    state->Name = std::move(name);
    state->Modes = std::move(modes);
    devices_.push_back(state);
    return state;
  }
  bool EnumerationFails = false;

  std::vector<Cam::CameraDevice> EnumerateDevices() override {
    std::vector<Cam::CameraDevice> out;
    if (EnumerationFails) return out;
    for (size_t i = 0; i < devices_.size(); ++i) {
      out.push_back({devices_[i]->Name, "/dev/fake" + std::to_string(i)});
    }
    return out;
  }
  Cam::ActivateResult Activate(const Cam::CameraDevice& device) override {
    Cam::ActivateResult result;
    const std::string prefix = "/dev/fake";
    const size_t i = std::stoul(device.Path.substr(prefix.size()));
    auto& state = devices_.at(i);
    ++state->Activations;
    if (state->ActivateFails) {
      result.Failure = Cam::ActivateFailure::Activate;
    } else if (state->ReaderFails) {
      result.Failure = Cam::ActivateFailure::CreateReader;
    } else {
      result.Reader = std::make_unique<FakeCameraReader>(state);
    }
    return result;
  }

 private:
  std::vector<std::shared_ptr<FakeDeviceState>> devices_;
};

// A native mode in one line.
inline Cam::NativeMediaType Mode(uint32_t subtype, uint32_t width, uint32_t height, uint32_t fps) {
  return {subtype, width, height, fps, fps == 0 ? 0u : 1u};
}

// An RGB32 image of width x height whose pixel (x, y) is B = x, G = y, R = x + y, X = 7 (mod 256), with
// rows of |stride| bytes stored bottom-up when the stride is negative; padding bytes are 0xEE.
inline std::vector<uint8_t> MakeRgb32Frame(uint32_t width, uint32_t height, int32_t stride,
                                           uint8_t seed = 0) {
  const size_t rowBytes = static_cast<size_t>(stride < 0 ? -static_cast<int64_t>(stride) : stride);
  std::vector<uint8_t> bytes(rowBytes * height, 0xEE);
  for (uint32_t y = 0; y < height; ++y) {
    const size_t row = stride < 0 ? height - 1 - y : y;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = bytes.data() + row * rowBytes + size_t{x} * 4;
      p[0] = static_cast<uint8_t>(x + seed);
      p[1] = static_cast<uint8_t>(y + seed);
      p[2] = static_cast<uint8_t>(x + y + seed);
      p[3] = 7;
    }
  }
  return bytes;
}

}  // namespace QuorvelTest
