#pragma once
// Numeric locales made from the locale files the build generates into QUORVEL_TEST_LOCALES_DIR: one for
// the calling thread only, one for the whole process (as a program's setlocale sets it); the previous
// locale comes back when the object goes.
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace QuorvelTest {

class ScopedNumericLocale {
 public:
  explicit ScopedNumericLocale(const char* name) {
    if (const char* old = std::getenv("LOCPATH")) oldPath_ = old;
    ::setenv("LOCPATH", QUORVEL_TEST_LOCALES_DIR, 1);
    locale_ = ::newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0));
    if (locale_) previous_ = ::uselocale(locale_);
  }
  ~ScopedNumericLocale() {
    if (locale_) {
      ::uselocale(previous_);
      ::freelocale(locale_);
    }
    if (oldPath_) {
      ::setenv("LOCPATH", oldPath_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
  }
  ScopedNumericLocale(const ScopedNumericLocale&) = delete;
  ScopedNumericLocale& operator=(const ScopedNumericLocale&) = delete;

  bool Ok() const { return locale_ != static_cast<locale_t>(0); }

 private:
  locale_t locale_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
  std::optional<std::string> oldPath_;
};

class ScopedProcessNumericLocale {
 public:
  explicit ScopedProcessNumericLocale(const char* name) {
    if (const char* old = std::getenv("LOCPATH")) oldPath_ = old;
    ::setenv("LOCPATH", QUORVEL_TEST_LOCALES_DIR, 1);
    const char* current = ::setlocale(LC_NUMERIC, nullptr);
    previous_ = current ? current : "C";
    ok_ = ::setlocale(LC_NUMERIC, name) != nullptr;
  }
  ~ScopedProcessNumericLocale() {
    ::setlocale(LC_NUMERIC, previous_.c_str());
    if (oldPath_) {
      ::setenv("LOCPATH", oldPath_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
  }
  ScopedProcessNumericLocale(const ScopedProcessNumericLocale&) = delete;
  ScopedProcessNumericLocale& operator=(const ScopedProcessNumericLocale&) = delete;

  bool Ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
  std::optional<std::string> oldPath_;
};

}  // namespace QuorvelTest
