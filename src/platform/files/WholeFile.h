#pragma once
// Whole-file reads.
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::Platform {

// Reads the whole file into out. Returns 0, or the errno value of the failing call (out is then empty).
int ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

// The system's text for an errno value.
std::string ErrorText(int errorNumber);

}  // namespace Quorvel::Platform
