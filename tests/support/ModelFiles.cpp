/*
 * Builds a test model's path under the folder that QUORVEL_TEST_MODELS_DIR names.
 */
#include "support/ModelFiles.h"

namespace QuorvelTest {

std::filesystem::path TestModel(const std::string& name) {
  return std::filesystem::path(QUORVEL_TEST_MODELS_DIR) / name;
}

}  // namespace QuorvelTest
