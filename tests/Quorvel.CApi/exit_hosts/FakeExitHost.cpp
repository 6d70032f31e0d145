// A host that returns from main while its asynchronous handle's worker is inside the de-age inference, on
// recording fakes. Usage: quorvel_exit_host_fake free|keep (free releases the handle first). Exits 0
// when the process ends normally; a worker that runs into what the exit destroyed makes it crash.
//
// The fake inference holds the worker until the exit handlers have run, so that the worker goes on on
// whatever the exit left of the library, every time rather than by chance.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Quorvel.CApi/BackendFactory.h"
#include "Quorvel.CApi/HandleRegistry.h"
#include "Quorvel.CApi/QuorvelCApi.h"
#include "support/Eventually.h"
#include "support/FakeBackendFactory.h"

using namespace Quorvel::CApi;

namespace {

constexpr int W = 64, H = 48;
constexpr auto kPatience = std::chrono::seconds(20);

// Shared with the worker and read at exit: atomics, which nothing destroys.
std::atomic<bool> inside{false};      // the worker is inside the held inference
std::atomic<bool> released{false};    // the exit handlers have run
std::atomic<bool> firstSeen{false};   // the exit handler has seen the worker's first triple
std::atomic<bool> holderGone{false};  // the worker released the inference-only holder
bool freed = false;
std::shared_ptr<AsyncDeageEngine>* engine = nullptr;  // never destroyed; watched at exit

template <class Pred>
bool Eventually(Pred pred) {
  return QuorvelTest::Eventually(pred, kPatience);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "exit host: %s\n", what);
  std::fflush(stderr);
  std::_Exit(3);
}

// Registered before the library makes any process-wide object, so it runs after every exit handler of the
// library: the worker is let go onto whatever they left. Waits for the worker to finish what it does next.
void LetTheWorkerGo() {
  released = true;
  // The newest triple once it is another than `before`, or null when none comes.
  const auto publishedAfter = [](const PixelArray& before) {
    PixelArray now;
    return Eventually([&] { return (now = (*engine)->Latest().deaged) && now != before; }) ? now : nullptr;
  };
  // The worker finishes this frame's inference and publishes its triple.
  const PixelArray first = publishedAfter(nullptr);
  if (!first) Fail("the worker published nothing");
  firstSeen = true;
  if (freed) {
    // Freed: then it ends and releases its holder.
    if (!Eventually([] { return holderGone.load(); })) Fail("the worker never released its holder");
  } else {
    // Kept: then it takes the frame that waited and runs a whole pass on it.
    if (!publishedAfter(first)) Fail("the worker published no second frame");
  }
  // The worker's last steps after the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<float> MeshValues() {
  std::vector<float> v(1434, 128.0f);
  for (int p = 468; p <= 477; ++p) v[3 * p] = p <= 472 ? 64.0f : 192.0f;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "free") != 0 && std::strcmp(argv[1], "keep") != 0)) {
    std::fprintf(stderr, "usage: %s free|keep\n", argv[0]);
    return 2;
  }
  freed = std::strcmp(argv[1], "free") == 0;
  std::atexit(LetTheWorkerGo);
  ::setenv("QUORVEL_DEAGE_ASYNC", "1", 1);

  auto factory = std::make_shared<QuorvelTest::FakeBackendFactory>();
  BackendFactories::SetActiveForTesting(factory);
  void* handle = QuorvelCApi::Init("", nullptr);
  if (!handle) Fail("no handle");
  auto target = HandleRegistry::Resolve(handle);
  if (!target || !std::holds_alternative<std::shared_ptr<AsyncDeageEngine>>(*target))
    Fail("not asynchronous");
  // Scripted before the first frame reaches the worker: the main holder's five models, then the
  // inference-only holder's three.
  if (factory->made.size() != 8) Fail("unexpected models");
  for (size_t m : {0u, 5u}) {
    factory->made[m]->onRunMulti = [](auto, int32_t, int32_t, auto) {
      return QuorvelTest::BlazeFaceOutputs(true);
    };
  }
  for (size_t m : {1u, 6u}) {
    factory->made[m]->onRun = [](auto, int32_t, int32_t) {
      return QuorvelTest::Tensor({1, 1434}, MeshValues());
    };
  }
  auto& inferDeage = *factory->made[7];
  inferDeage.onRun = [](std::span<const uint8_t>, int32_t w, int32_t h) {
    // A later inference waits until the exit handler has seen the first triple, so that a handler slow to
    // look cannot take the second for the first and wait for a third.
    if (!inside.exchange(true)) {
      while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      while (!firstSeen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return QuorvelTest::Tensor({1, h, w, 3}, std::vector<float>(size_t(w) * h * 3, 100.0f));
  };
  inferDeage.onDispose = [] { holderGone = true; };
  engine = new std::shared_ptr<AsyncDeageEngine>(std::get<std::shared_ptr<AsyncDeageEngine>>(*target));
  target.reset();
  factory.reset();

  QuorvelParams params;
  std::memset(&params, 0, sizeof params);
  params.Enabled = 1;
  params.Younger = 0.8;
  const std::vector<uint8_t> in(size_t(W) * H * 3, 90);
  std::vector<uint8_t> out(in.size());
  if (QuorvelCApi::Process(handle, in.data(), W, H, &params, out.data()) != 0) Fail("first frame failed");
  if (!Eventually([] { return inside.load(); })) Fail("the worker never started the inference");
  // Waits for the worker: taken after this inference if the handle is kept.
  if (QuorvelCApi::Process(handle, in.data(), W, H, &params, out.data()) != 0) Fail("second frame failed");
  if (freed) QuorvelCApi::Free(handle);
  return 0;
}
