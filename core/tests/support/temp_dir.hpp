// The temporary directory every test binary uses: made fresh, removed with
// all it holds when the owner goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::testing_util {

class TempDir {
  public:
    // A new directory named `prefix` plus six random characters inside `base`.
    explicit TempDir(std::string_view prefix = "tarnwick",
                     const std::filesystem::path &base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
            return;
        }
        path_ = pattern;
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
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

} // namespace tarnwick::testing_util
