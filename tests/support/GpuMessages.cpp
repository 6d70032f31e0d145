/*
 * Sends GPU driver messages through one process-wide sink: warnings go to stderr, and errors fail
 * the running test or, while a CapturedGpuMessages is alive, are added to a shared list guarded by
 * g_lock.
 */
#include "support/GpuMessages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/gpu/ComputeRunner.h"

namespace QuorvelTest {

namespace {

std::mutex g_lock;
bool g_capturing = false;
std::vector<std::string> g_captured;

void OnGpuMessage(bool isError, const char* message) {
  if (!isError) {
    std::fprintf(stderr, "GPU warning: %s\n", message);
    return;
  }
  {
    std::lock_guard guard(g_lock);
    if (g_capturing) {
      g_captured.emplace_back(message);
      return;
    }
  }
  ADD_FAILURE() << "GPU validation error: " << message;
}

}  // namespace

void InstallGpuMessageSink() {
  Quorvel::Platform::Gpu::SetMessageSink(&OnGpuMessage);
}

CapturedGpuMessages::CapturedGpuMessages() {
  std::lock_guard guard(g_lock);
  g_capturing = true;
  // Starting a capture clears older messages, so Errors() returns only those since the latest
  // capture began.
  g_captured.clear();
}

CapturedGpuMessages::~CapturedGpuMessages() {
  std::lock_guard guard(g_lock);
  g_capturing = false;
}

std::vector<std::string> CapturedGpuMessages::Errors() const {
  std::lock_guard guard(g_lock);
  return g_captured;
}

bool ValidationLayerRequested() {
  const char* layers = std::getenv("VK_INSTANCE_LAYERS");
  return layers && std::strstr(layers, "VK_LAYER_KHRONOS_validation") != nullptr;
}

}  // namespace QuorvelTest
