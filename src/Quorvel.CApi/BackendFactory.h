#pragma once
#include <memory>

#include "Quorvel.CApi/ModelTable.h"
#include "core/backends/IComputeBackend.h"
#include "core/backends/IInferenceBackend.h"

namespace Quorvel::CApi {

using InferencePtr = std::shared_ptr<Core::Backends::IInferenceBackend>;
using ComputePtr = std::shared_ptr<Core::Backends::IComputeBackend>;

// Makes the backends of a holder. The library uses the real one; tests substitute a recording fake to
// check the model table's rules without model files.
class IBackendFactory {
 public:
  virtual ~IBackendFactory() = default;
  // Opens one model; raises the backend's failure when it cannot.
  virtual InferencePtr CreateInference(const ModelRequest& request) = 0;
  // The GPU compute backend, or nothing (every stage then takes its processor path). The default factory
  // always builds one and fails when there is no Vulkan device.
  virtual ComputePtr CreateCompute() = 0;
};

// The backends this build really has.
class DefaultBackendFactory final : public IBackendFactory {
 public:
  InferencePtr CreateInference(const ModelRequest& request) override;
  ComputePtr CreateCompute() override;
};

// The factory the exported functions use: the default one unless a test installed another.
class BackendFactories {
 public:
  static std::shared_ptr<IBackendFactory> Active();
  // Nothing restores the default factory.
  static void SetActiveForTesting(std::shared_ptr<IBackendFactory> factory);
};

}  // namespace Quorvel::CApi
