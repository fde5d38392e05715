// A temporary folder for the credential tests, removed with its contents.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "error/error.h"

namespace tessmar::aws::testing {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char pattern[] = "/tmp/tessmar-aws-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// Writes a file of the folder; its path.
  std::string file(const std::string& name, const std::string& text,
                   std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write) const {
    const std::filesystem::path at = path / name;
    std::filesystem::create_directories(at.parent_path());
    std::ofstream(at) << text;
    std::filesystem::permissions(at, mode);
    return at.string();
  }
};

/// An input-output error's own message, else the display.
inline std::string message_of(const Error& error) {
  const auto* io = error.as<err::Io>();
  return io ? io->error.display() : error.display();
}

}  // namespace tessmar::aws::testing
