#pragma once
// Whole-file reads.
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::Platform {

// No model file can be larger: a model is one protocol-buffer message, limited to 2 GiB.
inline constexpr uint64_t kMaxWholeFileBytes = uint64_t{1} << 31;

// Failures of ReadWholeFile that are not errno values.
inline constexpr int kNotRegularFile = -1;
inline constexpr int kFileTooLarge = -2;

// Reads the whole of a regular file into out. Returns 0, the errno value of the failing call,
// kNotRegularFile (a FIFO, device or folder: a FIFO would block, a device never end) or kFileTooLarge
// (more than maxBytes); out is then empty. The open never blocks.
int ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes = kMaxWholeFileBytes);

// The system's text for an errno value, or the text of one of the failures above.
std::string ErrorText(int errorNumber);

}  // namespace Quorvel::Platform
