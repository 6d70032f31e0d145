#pragma once
// The built libQuorvel.CApi.so loaded the way the engine loads it: dlopen by path, each export looked
// up by name. QUORVEL_CAPI_LIBRARY is set by the build; QUORVEL_TEST_CAPI_COPY names a copy to load
// instead (a run from a copied test, as another user who cannot enter the build tree).
#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "quorvel.h"

namespace QuorvelTest {

class LoadedCApi {
 public:
  LoadedCApi() : handle_(::dlopen(Path(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(std::string("dlopen failed: ") + ::dlerror());
    init = Find<quorvel_init_fn>("quorvel_init");
    initInfer = Find<quorvel_init_infer_fn>("quorvel_init_infer");
    process = Find<quorvel_process_fn>("quorvel_process");
    processResidual = Find<quorvel_process_residual_fn>("quorvel_process_residual");
    composeCached = Find<quorvel_compose_cached_fn>("quorvel_compose_cached");
    free = Find<quorvel_free_fn>("quorvel_free");
    version = Find<quorvel_version_fn>("quorvel_version");
  }
  // Never unloaded: like the engine, the test keeps the library for the life of the process.
  ~LoadedCApi() = default;
  LoadedCApi(const LoadedCApi&) = delete;
  LoadedCApi& operator=(const LoadedCApi&) = delete;

  // Whether the library exports a symbol of this name.
  bool Exports(const char* name) const { return ::dlsym(handle_, name) != nullptr; }

  static const char* Path() {
    const char* copy = std::getenv("QUORVEL_TEST_CAPI_COPY");
    return copy && *copy ? copy : QUORVEL_CAPI_LIBRARY;
  }

  quorvel_init_fn init = nullptr;
  quorvel_init_infer_fn initInfer = nullptr;
  quorvel_process_fn process = nullptr;
  quorvel_process_residual_fn processResidual = nullptr;
  quorvel_compose_cached_fn composeCached = nullptr;
  quorvel_free_fn free = nullptr;
  quorvel_version_fn version = nullptr;

 private:
  template <class F>
  F Find(const char* name) {
    void* f = ::dlsym(handle_, name);
    if (!f) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F>(f);
  }
  void* handle_;
};

}  // namespace QuorvelTest
