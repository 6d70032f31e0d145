/*
 * Parses gtest's flags, installs the GPU message sink, then runs every registered test.
 */
#include <gtest/gtest.h>

#include "support/GpuMessages.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QuorvelTest::InstallGpuMessageSink();
  return RUN_ALL_TESTS();
}
