/*
 * Appends to the session options the first provider in kProviders that the runtime lists, and
 * returns its short name. AvailableProviders copies the runtime's provider names into strings and
 * returns the runtime's array to it.
 */
#include "windows/ExecutionProviders.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "windows/OrtRuntime.h"

namespace Quorvel::Windows {
namespace {

using AppendByDeviceFn = OrtStatus* (*)(OrtSessionOptions*, int);

struct AcceleratedProvider {
  const char* runtimeName;  // as GetAvailableProviders lists it
  const char* entry;        // the runtime's export that appends it for a device index
  const char* shortName;    // as the provider line prints it
};

// In order of preference.
constexpr AcceleratedProvider kProviders[] = {
    {"DmlExecutionProvider", "OrtSessionOptionsAppendExecutionProvider_DML", "DML"},
};

std::vector<std::string> AvailableProviders(const OrtRuntime& runtime) {
  const OrtApi& api = runtime.Api();
  char** names = nullptr;
  int count = 0;
  runtime.Check(api.GetAvailableProviders(&names, &count));
  // The runtime allocates the name array, so this noexcept deleter hands it back with its count
  // and drops any failure status it gets.
  struct Release {
    const OrtApi* api;
    int count;
    void operator()(char** p) const noexcept {
      if (OrtStatus* s = api->ReleaseAvailableProviders(p, count)) api->ReleaseStatus(s);
    }
  };
  std::unique_ptr<char*, Release> owned(names, Release{&api, count});
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) {
    if (names[i]) result.emplace_back(names[i]);
  }
  return result;
}

}  // namespace

std::string AppendAcceleratedProvider(const OrtRuntime& runtime, OrtSessionOptions* options,
                                      int32_t deviceId) {
  const std::vector<std::string> available = AvailableProviders(runtime);
  for (const auto& provider : kProviders) {
    // A provider the runtime does not list is skipped, so a runtime listing none falls through to
    // the empty result.
    if (std::find(available.begin(), available.end(), provider.runtimeName) == available.end()) continue;
    // The entry is looked up by name in the runtime library and cast to the signature taking the
    // options and a device index.
    const auto append = reinterpret_cast<AppendByDeviceFn>(runtime.Symbol(provider.entry));
    if (!append) {
      throw Core::SystemError(runtime.LibraryPath() + " lists " + provider.runtimeName + " but has no " +
                              provider.entry);
    }
    runtime.Check(append(options, deviceId));
    return provider.shortName;
  }
  return {};
}

}  // namespace Quorvel::Windows
