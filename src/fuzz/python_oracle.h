// The cases Python answers for a C++ test: tests/oracle/python_oracle.py run
// by the interpreter the build found (TESSMAR_PYTHON, TESSMAR_PYTHON_ORACLE).
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace tessmar::fuzz {

/// The output lines of the helper run with `arguments`; empty when it failed.
inline std::vector<std::string> python_oracle_lines(const std::string& arguments) {
  const std::string command = std::string("\"") + TESSMAR_PYTHON + "\" \"" + TESSMAR_PYTHON_ORACLE + "\" " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[65536];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  if (pclose(pipe) != 0) return {};
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The bytes a hex text spells ("-" for none).
inline std::string unhex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace tessmar::fuzz
