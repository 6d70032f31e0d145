/*
 * Runs the per-frame work of the main thread. The constructor checks the sizes against the
 * hand-over and the section limits and allocates every buffer once. RunOnce takes a frame, reads
 * one parameter block, calls the library, and publishes the result through Publish. When asked, it
 * also writes the unprocessed frame to the section. A section that has been cut short is tracked
 * per frame in sectionWhole and reported once through ReportSectionCutShort, and the last good
 * block goes on being used meanwhile.
 */
#include "engine/ProcessingLoop.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/ParamsFromBlock.h"
#include "engine/Resampler.h"

namespace Quorvel::Engine {
namespace {

double NowMs() {
  using namespace std::chrono;
  // A steady clock never goes backwards, so the measured call times are never negative.
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

size_t FrameBytes(uint32_t width, uint32_t height) {
  // Three bytes per pixel. Widening to size_t first keeps 1920*1080*3 = 6220800 out of 32-bit
  // arithmetic.
  return size_t{width} * height * 3;
}

}  // namespace

ProcessingLoop::ProcessingLoop(FrameHandOver& handOver, QuorvelProcessFn process, void* handle,
                               ParamSection& section, FrameBusLink& frameBus, LoopSizes sizes,
                               std::ostream& out, std::ostream& err)
    : handOver_(handOver),
      process_(process),
      handle_(handle),
      section_(section),
      frameBus_(frameBus),
      sizes_(sizes),
      out_(out),
      err_(err),
      clock_(&NowMs) {
  const size_t processingBytes = FrameBytes(sizes.ProcessingWidth, sizes.ProcessingHeight);
  const size_t publishBytes = FrameBytes(sizes.PublishWidth, sizes.PublishHeight);
  // Width and height must fit in an int because the library call takes them as int.
  if (!process || processingBytes == 0 || publishBytes == 0 || publishBytes > Layout::MaxPixelBytes ||
      processingBytes != handOver.FrameBytes() || sizes.ProcessingWidth > static_cast<uint32_t>(INT32_MAX) ||
      sizes.ProcessingHeight > static_cast<uint32_t>(INT32_MAX))
    throw std::invalid_argument("processing loop sizes do not fit");
  // Without resampling the processed buffer is published as it is, so both sizes must match.
  if (!sizes.Resample &&
      (sizes.PublishWidth != sizes.ProcessingWidth || sizes.PublishHeight != sizes.ProcessingHeight))
    throw std::invalid_argument("without resampling the publishing size must be the processing size");
  input_.assign(processingBytes, 0);
  output_.assign(processingBytes, 0);
  // publish_ is allocated only when resampling; otherwise it stays empty.
  if (sizes.Resample) publish_.assign(publishBytes, 0);
}

bool ProcessingLoop::RunOnce() {
  // Take fills input_ in place; a false from either call means no frame is processed and the
  // caller sleeps.
  if (!handOver_.HasNewFrame() || !handOver_.Take(input_)) return false;

  // A peer may cut the parameter section short at any time, also between this check and a copy, which
  // then fails; the section is left alone for the rest of the frame.
  bool sectionWhole = section_.IsWhole();
  // One copy of the block serves the whole frame: the call's parameters and the unprocessed-frame request.
  if (sectionWhole) {
    // A failed copy keeps block_ from an earlier frame, and that block serves this frame.
    if (auto read = section_.ReadBlock())
      block_ = *read;
    else
      sectionWhole = false;
  }
  if (!sectionWhole) ReportSectionCutShort();
  const ParamBlock& block = block_;
  const QuorvelParams params = ParamsFromBlock(block);

  const double t0 = clock_();
  const int status = process_(handle_, input_.data(), static_cast<int>(sizes_.ProcessingWidth),
                              static_cast<int>(sizes_.ProcessingHeight), &params, output_.data());
  const double t1 = clock_();
  timeSumMs_ += t1 - t0;
  // Averages over 120 calls: a sum of 600 ms stores 5 ms, then both counters restart.
  if (++timedCalls_ == 120) {
    handOver_.StoreProcessingMs(timeSumMs_ / 120.0);
    timedCalls_ = 0;
    timeSumMs_ = 0.0;
  }

  // When the library call fails, the captured frame is published unchanged.
  Publish(status == 0 ? output_ : input_, sizes_.ProcessingWidth, sizes_.ProcessingHeight, sectionWhole);

  // The original frame is written only after a successful call and only with a block read during
  // this frame.
  if (status == 0 && sectionWhole && WantsOriginalFrame(block)) {
    const std::vector<uint8_t>* original = &input_;
    if (sizes_.Resample) {
      ResampleBilinear(input_, sizes_.ProcessingWidth, sizes_.ProcessingHeight, publish_, sizes_.PublishWidth,
                       sizes_.PublishHeight);
      original = &publish_;
    }
    // Both branches write the publishing size, which matches the frame chosen above.
    if (!section_.WriteOriginalFrame(*original, static_cast<int32_t>(sizes_.PublishWidth),
                                     static_cast<int32_t>(sizes_.PublishHeight)))
      ReportSectionCutShort();
  }
  ++frames_;
  return true;
}

void ProcessingLoop::ReportSectionCutShort() {
  // Reported once for the loop's lifetime; the flag is never cleared.
  if (shrinkReported_) return;
  err_ << "engine: param section was cut short; previews and slider reads pause until it is whole again\n"
       << std::flush;
  shrinkReported_ = true;
}

void ProcessingLoop::Publish(const std::vector<uint8_t>& source, uint32_t width, uint32_t height,
                             bool& sectionWhole) {
  const std::vector<uint8_t>* frame = &source;
  if (sizes_.Resample) {
    ResampleBilinear(source, width, height, publish_, sizes_.PublishWidth, sizes_.PublishHeight);
    frame = &publish_;
  }
  const auto w = static_cast<int32_t>(sizes_.PublishWidth), h = static_cast<int32_t>(sizes_.PublishHeight);
  // Once the section is known to be short, the preview is skipped for the rest of the frame.
  if (sectionWhole && !section_.Preview().Publish(*frame, w, h)) {
    sectionWhole = false;
    ReportSectionCutShort();
  }

  bool firstConnection = false;
  // The frame bus does not depend on the section. Its first connection is logged on out_, and a
  // failed publish drops the link.
  if (FrameBusView* bus = frameBus_.Get(firstConnection)) {
    if (firstConnection) out_ << "engine: connected to MF virtual-camera frame bus\n" << std::flush;
    if (!bus->Publish(*frame, w, h)) frameBus_.Drop();
  }
}

void ProcessingLoop::Run(const std::function<bool()>& stop) {
  while (!stop()) {
    // Sleeping a millisecond only when no frame was waiting keeps the loop from spinning.
    if (!RunOnce()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ProcessingLoop::RunForever() {
  for (;;) {
    if (!RunOnce()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace Quorvel::Engine
