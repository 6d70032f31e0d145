#include "platform/files/WholeFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ModelFiles.h"

namespace {

using namespace Quorvel::Platform;
using namespace QuorvelTest;

// Nothing larger than a model could be is read: a model is one protocol-buffer message, at most 2 GiB.
TEST(WholeFile, FilesLargerThanTheLimitAreRefused) {
  EXPECT_EQ(kMaxWholeFileBytes, 2147483648u);
  ScratchDir dir;
  const auto path = (dir / "ten.bin").string();
  const std::vector<uint8_t> ten(10, 7);
  WriteBytes(path, ten);
  const struct {
    uint64_t limit;
    int result;
  } cases[] = {{10, 0}, {11, 0}, {9, kFileTooLarge}, {0, kFileTooLarge}};
  for (const auto& c : cases) {
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(ReadWholeFile(path, out, c.limit), c.result) << c.limit;
    EXPECT_EQ(out, c.result == 0 ? ten : std::vector<uint8_t>{}) << c.limit;
  }
  EXPECT_EQ(ErrorText(kFileTooLarge), "file too large");
  EXPECT_EQ(ErrorText(kNotRegularFile), "not a regular file");
}

}  // namespace
