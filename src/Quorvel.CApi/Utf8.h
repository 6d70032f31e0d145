#pragma once
#include <string>
#include <string_view>

namespace Quorvel::CApi {

// Text of a NUL-terminated UTF-8 argument: NULL is the empty text; each ill-formed sequence (its maximal
// valid prefix) becomes U+FFFD, so the result is always well-formed UTF-8.
std::string Utf8(const char* text);
std::string Utf8(std::string_view bytes);

}  // namespace Quorvel::CApi
