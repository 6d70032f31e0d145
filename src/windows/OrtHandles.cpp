/*
 * Defines the release functors behind the owning handle types. Each one fetches the runtime's
 * bound function table when it runs, and does nothing when no table is bound or the pointer is
 * null.
 */
#include "windows/OrtHandles.h"

#include "windows/OrtRuntime.h"

namespace Quorvel::Windows {

#define QUORVEL_ORT_RELEASE(Type)                                    \
  void Type##Release::operator()(Ort##Type* object) const noexcept { \
    if (const OrtApi* api = OrtRuntime::BoundApi(); api && object) { \
      api->Release##Type(object);                                    \
    }                                                                \
  }

QUORVEL_ORT_RELEASE(Session)
QUORVEL_ORT_RELEASE(SessionOptions)
QUORVEL_ORT_RELEASE(Value)
QUORVEL_ORT_RELEASE(Status)
QUORVEL_ORT_RELEASE(TypeInfo)
QUORVEL_ORT_RELEASE(TensorTypeAndShapeInfo)
QUORVEL_ORT_RELEASE(MemoryInfo)
QUORVEL_ORT_RELEASE(Env)

#undef QUORVEL_ORT_RELEASE

void OrtTextRelease::operator()(char* text) const noexcept {
  const OrtApi* api = OrtRuntime::BoundApi();
  if (!api || !text) return;
  OrtAllocator* allocator = nullptr;
  // The text came from the default allocator, so it is freed through that allocator. If the
  // allocator cannot be fetched, its failed status is released and the text is left as it is.
  OrtStatus* status = api->GetAllocatorWithDefaultOptions(&allocator);
  if (status) {
    api->ReleaseStatus(status);
    return;
  }
  if (OrtStatus* freed = api->AllocatorFree(allocator, text)) api->ReleaseStatus(freed);
}

}  // namespace Quorvel::Windows
