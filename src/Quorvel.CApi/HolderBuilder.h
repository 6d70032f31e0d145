#pragma once
#include <memory>
#include <string_view>
#include <variant>

#include "Quorvel.CApi/AsyncDeageEngine.h"
#include "Quorvel.CApi/BackendFactory.h"
#include "Quorvel.CApi/PipelineHolder.h"

namespace Quorvel::CApi {

// What a handle refers to: a synchronous holder or an asynchronous engine.
using HandleTarget = std::variant<std::shared_ptr<PipelineHolder>, std::shared_ptr<AsyncDeageEngine>>;

// Builds holders from the model table. Nothing is cached: each call reads the environment afresh.
class HolderBuilder {
 public:
  // The full pipeline: detector (twice), face mesh, de-age, parsing, hair matte, compute backend.
  // Raises the first failure after releasing whatever it had built.
  static std::shared_ptr<PipelineHolder> BuildMainHolder(IBackendFactory& factory, std::string_view folder);

  // The inference-only pipeline: detector (twice), face mesh, de-age, no compute backend. Nothing when
  // any step fails. The second text is accepted and never used.
  static std::shared_ptr<PipelineHolder> BuildInferHolder(IBackendFactory& factory, std::string_view folder,
                                                          std::string_view second) noexcept;

  // The target of a quorvel_init handle: the main holder, or in asynchronous mode the engine over it.
  // extra is decoded only when asynchronous mode is asked for.
  static HandleTarget BuildInitTarget(IBackendFactory& factory, std::string_view folder, const char* extra);
};

}  // namespace Quorvel::CApi
