// The pyiceberg and fastavro side of the Iceberg benchmarks: the tests'
// peer helper run as a child process, its timing line read back. The bench
// targets that include this define TESSMAR_PYTHON and TESSMAR_ICEBERG_PEER.
#pragma once

#include <cstdio>
#include <string>

namespace tessmar::timing {

/// Seconds the helper prints after `word` for its command `arguments`, or 0
/// when it prints no such line.
inline double peer_seconds(const std::string& arguments, const char* word) {
  const std::string command = std::string("\"") + TESSMAR_PYTHON + "\" \"" + TESSMAR_ICEBERG_PEER + "\" " + arguments;
  double seconds = 0;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    const std::string format = std::string(word) + " %lf";
    if (std::fscanf(pipe, format.c_str(), &seconds) != 1) seconds = 0;
    ::pclose(pipe);
  }
  return seconds;
}

}  // namespace tessmar::timing
