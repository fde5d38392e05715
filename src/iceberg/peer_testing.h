// What the pyiceberg peer tests share: the checked-in helper run with a text
// on its standard input, and JSON text read into values and written back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decode_limits.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg::peer_testing {

/// The lines the helper prints for `command`, fed `input` on its standard
/// input (through a file of this process's own).
inline std::vector<std::string> peer(const std::string& command, const std::string& input = "") {
  const std::filesystem::path in =
      std::filesystem::temp_directory_path() / ("iceberg_peer_" + std::to_string(::getpid()));
  std::ofstream(in, std::ios::binary) << input;
  const std::string line = std::string("\"") + TESSMAR_PYTHON + "\" \"" + TESSMAR_ICEBERG_PEER + "\" " + command +
                           " < \"" + in.string() + "\"";
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(in);
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string text; std::getline(stream, text);) lines.push_back(text);
  return lines;
}

/// The value of a JSON text, failing the test when it does not read.
inline Scalar decoded(std::string_view text) {
  auto value = json::decode_with_limits(text, codec::DecodeLimits{});
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Scalar();
}

/// The compact JSON text of a value.
inline std::string encoded(const Scalar& value) {
  std::string out;
  EXPECT_TRUE(json::encode_to_vec(value, out).ok());
  return out;
}

}  // namespace tessmar::iceberg::peer_testing
