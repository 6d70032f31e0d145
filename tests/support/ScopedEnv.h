#pragma once
// Sets or unsets one variable of the process environment for the life of the object; the earlier value,
// or its absence, comes back when it goes.
#include <stdlib.h>

#include <optional>
#include <string>

namespace QuorvelTest {

class ScopedEnv {
 public:
  // `value` null: the variable is unset.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace QuorvelTest
