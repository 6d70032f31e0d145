// In a process of its own: the runtime is bound once per process, and this test needs to see the binding
// fail before anything else has bound it.
#include <gtest/gtest.h>

#include <string>

#include "core/errors/Exceptions.h"
#include "core/security/EncryptedModelLoader.h"
#include "support/ModelFiles.h"
#include "support/ScopedSettings.h"
#include "windows/OnnxDirectMlBackend.h"
#include "windows/OrtRuntime.h"

namespace {

using namespace QuorvelTest;
using Quorvel::Windows::OnnxDirectMlBackend;
using Quorvel::Windows::OrtRuntime;

TEST(OnnxRuntimeBinding, MissingRuntimeFailsAtTheFirstBackendOnlyAndIsRetried) {
  const std::string model = TestModel("interleaved.onnx").string();
  {
    ScopedSettings settings{{OrtRuntime::kLibraryVariable, "/nonexistent/libonnxruntime.so.1"}};
    // The rest of the library works without the runtime.
    EXPECT_EQ(Quorvel::Core::Security::EncryptedModelLoader::LoadBytes(model, {}), ReadBytes(model));
    EXPECT_EQ(OrtRuntime::BoundApi(), nullptr);

    try {
      OnnxDirectMlBackend backend(model, {1, 4, 2, 3}, std::nullopt, 1, 0, 0, true);
      FAIL() << "built a backend without a runtime";
    } catch (const Quorvel::Core::SystemError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("ONNX Runtime could not be loaded"), std::string::npos) << message;
      EXPECT_NE(message.find("/nonexistent/libonnxruntime.so.1"), std::string::npos) << message;
    }
    EXPECT_EQ(OrtRuntime::BoundApi(), nullptr);
  }

  // A failed bind leaves nothing behind: with the setting gone the default location is found.
  ScopedSettings settings;
  OnnxDirectMlBackend backend(model, {1, 4, 2, 3}, std::nullopt, 1, 0, 0, true);
  EXPECT_NE(OrtRuntime::BoundApi(), nullptr);
  EXPECT_EQ(backend.RunRgb(std::vector<uint8_t>(24, 9), 2, 4).Data(), std::vector<float>(24, 9.0f));
  EXPECT_EQ(OrtRuntime::Instance().Version().rfind("1.", 0), 0u) << OrtRuntime::Instance().Version();
}

}  // namespace
