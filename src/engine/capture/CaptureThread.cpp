/*
 * Runs the capture loop and the detached thread that owns it. capture_loop reads samples back to
 * back. It turns each one into an RGB24 capture frame, box-downscales that to the processing size
 * and offers it to the FrameHandOver, reusing the older buffer it gets back for the next frame.
 * Start checks the geometry on the caller's thread, then moves the reader and the hand-over into
 * the thread. The handle and the thread share a State whose mutex guards the end flag and the
 * final statistics.
 */
#include "engine/capture/CaptureThread.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/capture/FrameConversion.h"
#include "platform/files/PrivateFile.h"

namespace Quorvel::Engine {
namespace {

namespace Cam = Platform::Camera;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// One decimal, "." as decimal point whatever the locale.
std::string OneDecimal(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  // A value whose fixed text does not fit in 64 characters is written as "0.0".
  if (ec != std::errc()) return "0.0";
  return std::string(text, end);
}

void WriteTimingFile(const std::filesystem::path& textFolder, int64_t frames, double readSum, double restSum,
                     double procMs, const CaptureGeometry& g) {
  // readMs and restMs are means over every frame since the loop began, not over the last 60;
  // frames is at least 60 here, so there is no division by zero.
  const std::string line = "capFrames=" + std::to_string(frames) +
                           " readMs=" + OneDecimal(readSum / static_cast<double>(frames)) +
                           " restMs=" + OneDecimal(restSum / static_cast<double>(frames)) +
                           " procMs=" + OneDecimal(procMs) + " cap=" + std::to_string(g.CaptureWidth) + "x" +
                           std::to_string(g.CaptureHeight) + " DS=" + std::to_string(g.Downscale) + "\r\n";
  // Owner-only and never through a planted link; a file that cannot be written is skipped.
  try {
    Platform::WritePrivateFile(textFolder / "engine_timing.txt", line);
  } catch (const std::system_error&) {
  }
}

void CheckGeometry(const CaptureGeometry& g, const FrameHandOver& handOver) {
  // The processing size times DS may not exceed the capture size, which keeps DownscaleFrame's
  // block reads inside the capture frame.
  if (g.CaptureWidth == 0 || g.CaptureHeight == 0 || g.Stride == 0 || g.Downscale == 0 ||
      size_t{g.ProcessingWidth} * g.Downscale > g.CaptureWidth ||
      size_t{g.ProcessingHeight} * g.Downscale > g.CaptureHeight ||
      handOver.FrameBytes() != g.ProcessingBytes()) {
    throw std::invalid_argument("capture geometry does not match the hand-over frame");
  }
}

}  // namespace

CaptureStats capture_loop(Cam::ICameraReader& reader, const CaptureGeometry& geometry,
                          const std::filesystem::path& textFolder, FrameHandOver& handOver) {
  CheckGeometry(geometry, handOver);
  std::vector<uint8_t> work(geometry.ProcessingBytes(), 0);
  std::vector<uint8_t> capture(geometry.CaptureBytes(), 0);
  // Computed once, since the geometry does not change while the loop runs.
  const size_t required = RequiredSampleBytes(geometry);

  CaptureStats stats;
  double readSum = 0, restSum = 0;
  for (;;) {
    const auto t0 = Clock::now();
    Cam::SampleRead read = reader.ReadSample();
    const auto t1 = Clock::now();
    // A failed read is tested before the end of stream; it is neither timed nor counted in Frames,
    // and the short sleep keeps a failing camera from spinning the thread.
    if (read.Status < 0) {
      ++stats.FailedReads;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      continue;
    }
    if (read.EndOfStream) break;
    if (!read.Sample) {
      ++stats.EmptyReads;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }

    const auto bytes = read.Sample->Bytes();
    if (!bytes) {
      ++stats.DroppedUnreadable;
    } else if (bytes->size() < required) {
      // Never read past a sample that is shorter than the image it should hold.
      ++stats.DroppedShort;
    } else {
      ConvertRgb32ToRgb24(*bytes, geometry, capture);
      DownscaleFrame(capture, geometry, work);
      // Offer swaps buffers, so `work` now holds the previously offered frame, which the next
      // downscale overwrites.
      handOver.Offer(work);
      ++stats.FramesHandedOver;
    }
    // The sample is released before t2, so its release counts in restMs.
    read.Sample.reset();

    const auto t2 = Clock::now();
    ++stats.Frames;
    readSum += Milliseconds(t1 - t0);
    restSum += Milliseconds(t2 - t1);
    // The file is rewritten on every 60th arrived sample, dropped samples included.
    if (stats.Frames % 60 == 0) {
      WriteTimingFile(textFolder, stats.Frames, readSum, restSum, handOver.ProcessingMs(), geometry);
    }
  }
  return stats;
}

struct CaptureThread::State {
  mutable std::mutex mutex;
  std::condition_variable ended;
  bool hasEnded = false;  // guarded by mutex
  CaptureStats stats;     // guarded by mutex; final once hasEnded
};

CaptureThread CaptureThread::Start(std::unique_ptr<Cam::ICameraReader> reader, CaptureGeometry geometry,
                                   std::filesystem::path textFolder,
                                   std::shared_ptr<FrameHandOver> handOver) {
  if (!reader || !handOver) throw std::invalid_argument("capture thread needs a reader and a hand-over");
  // Checked here as well so that a bad geometry throws to the caller instead of ending the
  // detached thread silently.
  CheckGeometry(geometry, *handOver);
  // Shared by the handle and the thread, so the state outlives whichever of them ends first.
  auto state = std::make_shared<State>();
  std::thread thread([state, reader = std::move(reader), geometry, textFolder = std::move(textFolder),
                      handOver = std::move(handOver)]() mutable {
    CaptureStats stats;
    try {
      // If the loop throws, stats keeps its zero counts.
      stats = capture_loop(*reader, geometry, textFolder, *handOver);
    } catch (...) {
      // Out of memory for the frame buffers: the thread ends as at the end of the stream.
    }
    // The reader is destroyed before the end is announced, so an observer that sees hasEnded knows
    // the camera reader is released.
    reader.reset();
    std::lock_guard lock(state->mutex);
    state->stats = stats;
    state->hasEnded = true;
    state->ended.notify_all();
  });
  thread.detach();
  return CaptureThread(std::move(state));
}

bool CaptureThread::HasEnded() const {
  std::lock_guard lock(state_->mutex);
  return state_->hasEnded;
}

bool CaptureThread::WaitForEnd(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The predicate guards against spurious wake-ups and returns true at once if the loop has
  // already ended.
  return state_->ended.wait_for(lock, timeout, [&] { return state_->hasEnded; });
}

CaptureStats CaptureThread::Stats() const {
  std::lock_guard lock(state_->mutex);
  return state_->stats;
}

}  // namespace Quorvel::Engine
