#include "engine/SharedSections.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace Quorvel::Engine {
namespace {

void StoreInt32(uint8_t* at, int32_t value) {
  std::memcpy(at, &value, sizeof value);
}
void StoreDouble(uint8_t* at, double value) {
  std::memcpy(at, &value, sizeof value);
}

bool IsSuffixChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

SectionNames SectionNames::Default() {
  return {Platform::SharedMemory::PosixName("Local\\QuorvelVCam"),
          Platform::SharedMemory::PosixName("Global\\QuorvelVCam")};
}

SectionNames SectionNames::WithSuffix(std::string_view suffix) {
  SectionNames names = Default();
  if (suffix.empty() || suffix.size() > 64) return names;
  for (char c : suffix)
    if (!IsSuffixChar(c)) return names;
  names.paramSection += "." + std::string(suffix);
  names.frameBus += "." + std::string(suffix);
  return names;
}

void FrameBusView::Publish(std::span<const uint8_t> pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() > Layout::MaxPixelBytes ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
    throw std::length_error("frame does not fit the frame bus");
  StoreInt32(base_ + Layout::FrameWidth, width);
  StoreInt32(base_ + Layout::FrameHeight, height);
  std::memcpy(base_ + Layout::FramePixels, pixels.data(), pixels.size());
  // The full barrier makes the frame visible to a reader before the count that announces it.
  std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(base_ + Layout::FrameSequence))
      .fetch_add(1, std::memory_order_seq_cst);
}

void FrameBusView::ResetSequence() {
  std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(base_ + Layout::FrameSequence))
      .store(0, std::memory_order_seq_cst);
}

int32_t FrameBusView::Sequence() const {
  return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(base_ + Layout::FrameSequence))
      .load(std::memory_order_seq_cst);
}

ParamBlock ParamBlock::Read(const uint8_t* block) {
  // One copy of the whole block; the fields are then taken from the copy, whatever their alignment.
  std::array<uint8_t, Layout::ParamBlockSize> copy;
  std::memcpy(copy.data(), block, copy.size());
  ParamBlock result;
  std::memcpy(&result.enabled, copy.data() + Layout::BlockEnabled, sizeof result.enabled);
  std::memcpy(&result.younger, copy.data() + Layout::BlockYounger, sizeof result.younger);
  std::memcpy(result.sliders.data(), copy.data() + Layout::BlockSliders,
              sizeof(double) * Layout::SliderCount);
  return result;
}

ParamSection::Opened ParamSection::CreateOrOpen(const std::string& posixName) {
  auto opened = Platform::SharedMemory::CreateOrOpen(posixName, Layout::ParamSectionSize);
  Opened result;
  result.failure = opened.failure;
  result.created = opened.created;
  if (opened.memory) result.section.emplace(ParamSection(std::move(*opened.memory)));
  return result;
}

void ParamSection::WriteDefaults() {
  uint8_t* block = Data() + Layout::ParamBlockOffset;
  StoreInt32(block + Layout::BlockEnabled, 1);
  StoreDouble(block + Layout::BlockYounger, 1.0);
  for (size_t k = 0; k <= 30; ++k) StoreDouble(block + Layout::BlockSliders + 8 * k, 0.0);
  StoreDouble(block + Layout::BlockSliders + 8 * 29, 0.5);
  StoreDouble(block + Layout::BlockSliders + 8 * 30, 0.5);
}

void ParamSection::WriteVersion(const char* text) {
  if (!text) return;
  uint8_t* field = Data() + Layout::ParamBlockOffset + Layout::BlockVersion;
  const size_t length = strnlen(text, Layout::VersionSize - 1);
  std::memset(field, 0, Layout::VersionSize);
  std::memcpy(field, text, length);
}

void ParamSection::WriteOriginalFrame(std::span<const uint8_t> pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() > Layout::MaxPixelBytes ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
    throw std::length_error("frame does not fit the unprocessed-frame block");
  uint8_t* frame = Data() + Layout::OriginalFrameOffset;
  std::memcpy(frame + Layout::OriginalFramePixels, pixels.data(), pixels.size());
  StoreInt32(frame + 0, width);
  StoreInt32(frame + 4, height);
}

FrameBusView* FrameBusLink::Get(bool& justConnected) {
  justConnected = false;
  if (view_) {
    if (memory_->IsWhole()) return &*view_;
    view_.reset();
    memory_.reset();
  }
  memory_ = Platform::SharedMemory::Open(name_, Layout::FrameBusSize);
  if (!memory_) return nullptr;
  view_.emplace(memory_->Data());
  justConnected = true;
  return &*view_;
}

}  // namespace Quorvel::Engine
