// The library stays mapped after its host unloads it: a worker of a freed asynchronous handle may still
// be inside an inference, running the library's code. In a process of its own, so no other reference
// keeps the library loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(CApiUnload, ClosingTheLastReferenceLeavesTheLibraryMapped) {
  void* first = ::dlopen(QUORVEL_CAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(first, nullptr) << ::dlerror();
  ASSERT_NE(::dlsym(first, "quorvel_version"), nullptr);
  EXPECT_EQ(::dlclose(first), 0);

  // RTLD_NOLOAD only finds a library that is still loaded.
  void* again = ::dlopen(QUORVEL_CAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  EXPECT_NE(again, nullptr);
  if (again) ::dlclose(again);
}
