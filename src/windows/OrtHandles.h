#pragma once
// One owning wrapper per ONNX Runtime object type, so no path releases anything by hand. Declared without
// the runtime's headers; the releases go through the runtime bound by OrtRuntime.
#include <memory>

struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtStatus;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtEnv;

namespace Quorvel::Windows {

#define QUORVEL_ORT_HANDLE(Type)                       \
  struct Type##Release {                               \
    void operator()(Ort##Type* object) const noexcept; \
  };                                                   \
  using UniqueOrt##Type = std::unique_ptr<Ort##Type, Type##Release>;

QUORVEL_ORT_HANDLE(Session)
QUORVEL_ORT_HANDLE(SessionOptions)
QUORVEL_ORT_HANDLE(Value)
QUORVEL_ORT_HANDLE(Status)
QUORVEL_ORT_HANDLE(TypeInfo)
QUORVEL_ORT_HANDLE(TensorTypeAndShapeInfo)
QUORVEL_ORT_HANDLE(MemoryInfo)
QUORVEL_ORT_HANDLE(Env)

#undef QUORVEL_ORT_HANDLE

// Text the runtime allocated with its default allocator (input and output names).
struct OrtTextRelease {
  void operator()(char* text) const noexcept;
};
using UniqueOrtText = std::unique_ptr<char, OrtTextRelease>;

}  // namespace Quorvel::Windows
