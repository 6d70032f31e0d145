#pragma once
// The main thread's loop: take the newest captured frame, run it through the face library with the
// current sliders, bring it to the publishing size and publish it into the preview and the frame bus.
#include <cstdint>
#include <functional>
#include <iostream>
#include <ostream>
#include <vector>

#include "engine/FaceLibrary.h"
#include "engine/SharedSections.h"
#include "engine/capture/FrameHandOver.h"

namespace Quorvel::Engine {

struct LoopSizes {
  uint32_t ProcessingWidth = 0;
  uint32_t ProcessingHeight = 0;
  uint32_t PublishWidth = 0;
  uint32_t PublishHeight = 0;
  bool Resample = false;  // when false the publishing size must equal the processing size
};

class ProcessingLoop {
 public:
  // Everything handed in must outlive the loop. Throws std::invalid_argument on sizes that do not fit
  // the sections or the hand-over. `err` gets the one report of a parameter section cut short.
  ProcessingLoop(FrameHandOver& handOver, QuorvelProcessFn process, void* handle, ParamSection& section,
                 FrameBusLink& frameBus, LoopSizes sizes, std::ostream& out, std::ostream& err = std::cerr);

  // One round: when a new frame is waiting, processes and publishes it and returns true; else false.
  bool RunOnce();

  // Polls every millisecond; `stop` is asked after every round.
  void Run(const std::function<bool()>& stop);
  [[noreturn]] void RunForever();

  uint64_t FramesProcessed() const { return frames_; }

  // The millisecond clock that times each library call (a steady clock unless replaced).
  using Clock = double (*)();
  void UseClock(Clock clock) { clock_ = clock; }

 private:
  // Clears `sectionWhole` when the preview's copy faults.
  void Publish(const std::vector<uint8_t>& source, uint32_t width, uint32_t height, bool& sectionWhole);
  void ReportSectionCutShort();

  FrameHandOver& handOver_;
  QuorvelProcessFn process_;
  void* handle_;
  ParamSection& section_;
  FrameBusLink& frameBus_;
  LoopSizes sizes_;
  std::ostream& out_;
  std::ostream& err_;

  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  std::vector<uint8_t> publish_;  // publishing size, used when resampling
  Clock clock_;
  uint32_t timedCalls_ = 0;
  double timeSumMs_ = 0.0;
  uint64_t frames_ = 0;
  // The last block read; serves while the parameter section is cut short (then reported once).
  ParamBlock block_{};
  bool shrinkReported_ = false;
};

}  // namespace Quorvel::Engine
