/*
 * Loads the face library and binds its three entry points by name. A library that lacks
 * quorvel_init or quorvel_process is refused, while quorvel_version may be absent and then stays
 * null. Each failure is reported through error with the library's file name.
 */
#include "engine/FaceLibrary.h"

#include "engine/StartupPaths.h"

namespace Quorvel::Engine {

std::optional<FaceLibrary> FaceLibrary::Load(const std::filesystem::path& file, std::string& error) {
  std::string reason;
  auto library = Platform::DynamicLibrary::Load(file, reason);
  if (!library) {
    error = std::string("engine: ") + FaceLibraryFileName + " load failed " + reason;
    return std::nullopt;
  }
  FaceLibrary face(std::move(*library));
  face.init_ = face.library_.Function<QuorvelInitFn>("quorvel_init");
  face.process_ = face.library_.Function<QuorvelProcessFn>("quorvel_process");
  face.version_ = face.library_.Function<QuorvelVersionFn>("quorvel_version");
  // A missing entry point must never be called.
  for (const auto& [present, name] : {std::pair{face.init_ != nullptr, "quorvel_init"},
                                      std::pair{face.process_ != nullptr, "quorvel_process"}}) {
    if (!present) {
      error = std::string("engine: ") + FaceLibraryFileName + " has no " + name + " export";
      return std::nullopt;
    }
  }
  return face;
}

}  // namespace Quorvel::Engine
