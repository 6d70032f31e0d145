#pragma once
// The message of the exception of type E that f raises; a test failure when it raises none of that type.
#include <gtest/gtest.h>

#include <string>

namespace QuorvelTest {

template <class E, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "no exception of the expected type";
  return {};
}

}  // namespace QuorvelTest
