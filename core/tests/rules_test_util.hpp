// A scoped HOME, and the temporary directories, for the rules-file tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "temp_dir.hpp"

namespace tarnwick::testing_util {

// Sets or unsets HOME for one test and puts the old value back afterwards.
class ScopedHome {
  public:
    explicit ScopedHome(std::optional<std::string> value) {
        if (const char *old = std::getenv("HOME")) {
            saved_ = old;
        }
        apply(value);
    }
    ~ScopedHome() { apply(saved_); }
    ScopedHome(const ScopedHome &) = delete;
    ScopedHome &operator=(const ScopedHome &) = delete;

  private:
    static void apply(const std::optional<std::string> &value) {
        if (value) {
            ::setenv("HOME", value->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    std::optional<std::string> saved_;
};

} // namespace tarnwick::testing_util
