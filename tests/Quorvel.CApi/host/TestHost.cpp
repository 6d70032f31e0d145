// A minimal host process for the library's process tests: loads the built library by path, initialises
// it on a models folder, processes a number of portrait frames and releases the handle. Arguments after
// the frame count are ignored (they lengthen the command line).
// Usage: quorvel_test_host <models folder> <frames> [ignored...]
// Exit codes: 0 done, 1 usage or load failure, 2 quorvel_init returned NULL, 3 a frame failed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Quorvel.CApi/PipelineFrames.h"
#include "quorvel.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stdout, "usage: %s <models folder> <frames> [ignored...]\n", argv[0]);
    return 1;
  }
  void* library = ::dlopen(QUORVEL_CAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stdout, "dlopen failed: %s\n", ::dlerror());
    return 1;
  }
  const auto init = reinterpret_cast<quorvel_init_fn>(::dlsym(library, "quorvel_init"));
  const auto process = reinterpret_cast<quorvel_process_fn>(::dlsym(library, "quorvel_process"));
  const auto release = reinterpret_cast<quorvel_free_fn>(::dlsym(library, "quorvel_free"));
  if (!init || !process || !release) {
    std::fprintf(stdout, "missing export\n");
    return 1;
  }

  void* handle = init(argv[1], nullptr);
  if (!handle) {
    std::fprintf(stdout, "quorvel_init returned NULL\n");
    return 2;
  }
  constexpr int kWidth = 320, kHeight = 240;
  const std::vector<uint8_t> frame = QuorvelTest::PortraitFrame(kWidth, kHeight);
  std::vector<uint8_t> out(frame.size());
  const QuorvelParams params = QuorvelTest::AllStagesParams();
  const int frames = std::atoi(argv[2]);
  for (int i = 0; i < frames; ++i) {
    const int status = process(handle, frame.data(), kWidth, kHeight, &params, out.data());
    if (status != 0) {
      std::fprintf(stdout, "quorvel_process returned %d at frame %d\n", status, i);
      release(handle);
      return 3;
    }
  }
  release(handle);
  std::fprintf(stdout, "processed %d frames\n", frames);
  return 0;
}
