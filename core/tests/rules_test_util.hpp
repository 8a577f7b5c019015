// Temporary directories, files and a scoped HOME for the rules-file tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::testing_util {

// A fresh directory under the system's temporary directory, removed at scope end.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarnwick-rules-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string sub(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Writes `content` to `name` below the directory, creating parents.
    std::string write(std::string_view name, std::string_view content) const {
        const std::filesystem::path file = sub(name);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return file.string();
    }

  private:
    std::string path_;
};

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
