#pragma once
// Numeric locales made from the locale files the build generates into QUORVEL_TEST_LOCALES_DIR: one for
// the calling thread only, one for the whole process (as a program's setlocale sets it); the previous
// locale comes back when the object goes.
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/ScopedEnv.h"

namespace QuorvelTest {

class ScopedNumericLocale {
 public:
  explicit ScopedNumericLocale(const char* name) {
    locale_ = ::newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0));
    if (locale_) previous_ = ::uselocale(locale_);
  }
  ~ScopedNumericLocale() {
    if (locale_) {
      ::uselocale(previous_);
      ::freelocale(locale_);
    }
  }
  ScopedNumericLocale(const ScopedNumericLocale&) = delete;
  ScopedNumericLocale& operator=(const ScopedNumericLocale&) = delete;

  bool Ok() const { return locale_ != static_cast<locale_t>(0); }

 private:
  ScopedEnv locales_{"LOCPATH", QUORVEL_TEST_LOCALES_DIR};  // first made, last restored
  locale_t locale_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

class ScopedProcessNumericLocale {
 public:
  explicit ScopedProcessNumericLocale(const char* name) {
    const char* current = ::setlocale(LC_NUMERIC, nullptr);
    previous_ = current ? current : "C";
    ok_ = ::setlocale(LC_NUMERIC, name) != nullptr;
  }
  ~ScopedProcessNumericLocale() { ::setlocale(LC_NUMERIC, previous_.c_str()); }
  ScopedProcessNumericLocale(const ScopedProcessNumericLocale&) = delete;
  ScopedProcessNumericLocale& operator=(const ScopedProcessNumericLocale&) = delete;

  bool Ok() const { return ok_; }

 private:
  ScopedEnv locales_{"LOCPATH", QUORVEL_TEST_LOCALES_DIR};  // first made, last restored
  std::string previous_;
  bool ok_ = false;
};

}  // namespace QuorvelTest
