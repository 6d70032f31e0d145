/*
 * Builds the backends a holder uses, one inference backend per model request and one GPU compute
 * backend. It also keeps a single process-wide active factory that the exported calls read and
 * tests may replace. A missing Vulkan device is rethrown with a message that names what is
 * missing.
 */
#include "Quorvel.CApi/BackendFactory.h"

#include <mutex>
#include <string>

#include "core/errors/Exceptions.h"
#include "windows/D3DComputeBackend.h"
#include "windows/OnnxDirectMlBackend.h"

namespace Quorvel::CApi {
namespace {

// Function-local statics are built on first use, so the mutex and slot exist before any call reads
// them, whatever the static initialisation order.
std::mutex& ActiveMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<IBackendFactory>& ActiveSlot() {
  static std::shared_ptr<IBackendFactory> slot;
  return slot;
}

}  // namespace

InferencePtr DefaultBackendFactory::CreateInference(const ModelRequest& request) {
  return std::make_shared<Windows::OnnxDirectMlBackend>(request.path, request.outputShape, request.outputName,
                                                        request.scale, request.offset, request.deviceId,
                                                        request.CpuOnly());
}

ComputePtr DefaultBackendFactory::CreateCompute() {
  try {
    return std::make_shared<Windows::D3DComputeBackend>();
  } catch (const Core::SystemError& e) {
    // Say in the init error file what is missing, not only which Vulkan call failed.
    throw Core::SystemError(std::string("GPU compute backend unavailable (no usable Vulkan device): ") +
                            e.what());
  }
}

std::shared_ptr<IBackendFactory> BackendFactories::Active() {
  std::lock_guard lock(ActiveMutex());
  // Created lazily; after SetActiveForTesting installs a null pointer, the next call builds a
  // fresh default factory.
  if (!ActiveSlot()) ActiveSlot() = std::make_shared<DefaultBackendFactory>();
  // A shared copy is returned, so a caller keeps its factory even if a test swaps the slot
  // meanwhile.
  return ActiveSlot();
}

void BackendFactories::SetActiveForTesting(std::shared_ptr<IBackendFactory> factory) {
  std::lock_guard lock(ActiveMutex());
  ActiveSlot() = std::move(factory);
}

}  // namespace Quorvel::CApi
