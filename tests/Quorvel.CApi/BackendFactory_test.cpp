/*
 * Asks the default backend factory for a compute backend and expects a non-null D3DComputeBackend,
 * then disposes it.
 */
#include "Quorvel.CApi/BackendFactory.h"

#include <gtest/gtest.h>

#include "windows/D3DComputeBackend.h"

namespace {

TEST(BackendFactory, DefaultFactoryBuildsTheGpuComputeBackend) {
  Quorvel::CApi::DefaultBackendFactory factory;
  const auto compute = factory.CreateCompute();
  ASSERT_NE(compute, nullptr);
  // The cast is null unless the backend is, or derives from, D3DComputeBackend.
  EXPECT_NE(std::dynamic_pointer_cast<Quorvel::Windows::D3DComputeBackend>(compute), nullptr);
  compute->Dispose();
}

}  // namespace
