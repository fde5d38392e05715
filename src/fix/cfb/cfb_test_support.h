// Shared by the ZIdudi tests: a logger that keeps what the reader writes and
// a reading of one document with its warnings.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fix/cfb/dictionary.h"
#include "log/log.h"

namespace tessmar::fix::cfb::testing {

struct Recorder : log::Logger {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex);
    std::string prefix = level == log::Level::Warn ? "W " : level == log::Level::Info ? "I " : "D ";
    if (target != kLogTarget) prefix += std::string(target) + " ";
    lines.push_back(prefix + std::string(message));
  }
  /// The lines written since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

inline Recorder& recorder() {
  static Recorder* installed = [] {
    auto* r = new Recorder;
    log::set_logger(r);
    log::set_max_level(log::Level::Debug);
    return r;
  }();
  return *installed;
}

/// One document read, with the lines it logged.
struct Reading {
  std::string source;
  std::unique_ptr<CfbDictionary> dictionary;
  Status status;
  std::vector<std::string> lines;
};

inline Reading read(std::string source, std::optional<std::string> dialect = std::nullopt) {
  recorder().take();
  Reading r;
  r.source = std::move(source);
  r.dictionary = std::make_unique<CfbDictionary>(r.source, std::move(dialect));
  r.status = read_dictionary(*r.dictionary);
  r.lines = recorder().take();
  return r;
}

}  // namespace tessmar::fix::cfb::testing
