// The native logging facade: records with a target and a level go to one
// process-wide logger (the Python bridge installs itself as that logger).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessmar::log {

/// Log levels, most severe first.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

/// The receiver of native log records.
class Logger {
 public:
  virtual ~Logger() = default;
  /// Whether a record of this level and target would be written.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  /// Writes one record, unless the logger's own filters refuse it.
  virtual void log(Level level, std::string_view target, std::string_view message) = 0;
};

/// Installs the process's logger; false when one is installed already (the
/// first stays). The logger must live until the process ends.
bool set_logger(Logger* logger);

/// The installed logger, or null.
Logger* logger();

/// Sets the most verbose level any record may have to be passed on.
void set_max_level(Level level);

/// The most verbose level passed on.
Level max_level();

/// Whether a record of this level and target would reach the logger.
bool enabled(Level level, std::string_view target);

/// Sends a record within the maximum level to the logger, whose own filters
/// decide (callers building costly messages ask `enabled` first).
void write(Level level, std::string_view target, std::string_view message);

}  // namespace tessmar::log

/// Logs a message built only when the record is enabled:
/// TM_LOG(Debug, "tessmar::iceberg::table", "committed version " + std::to_string(v));
#define TM_LOG(level, target, message_expr)                                  \
  do {                                                                       \
    if (::tessmar::log::enabled(::tessmar::log::Level::level, (target))) {   \
      ::tessmar::log::write(::tessmar::log::Level::level, (target), (message_expr)); \
    }                                                                        \
  } while (false)
