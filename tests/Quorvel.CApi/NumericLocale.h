#pragma once
// A numeric locale for the calling thread only, made from the locale files the build generates into
// QUORVEL_TEST_LOCALES_DIR; the thread's previous locale comes back when the object goes.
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

}  // namespace QuorvelTest
