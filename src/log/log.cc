/*
 * Holds the process-wide logger pointer and level limit in two atomics and passes records through
 * both. The limit starts at Off, so nothing is passed on until set_max_level() raises it and
 * set_logger() has installed a receiver.
 */
#include "log/log.h"

namespace tessmar::log {
namespace {

std::atomic<Logger*> g_logger{nullptr};
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Off)};

bool within_max_level(Level level) {
  return level != Level::Off &&
         static_cast<std::uint8_t>(level) <= g_max_level.load(std::memory_order_relaxed);
}

}  // namespace

bool set_logger(Logger* logger) {
  Logger* expected = nullptr;
  // Swaps from null only; the release pairs with the acquire in logger(), so readers see a fully
  // built logger.
  return g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel);
}

Logger* logger() { return g_logger.load(std::memory_order_acquire); }

void set_max_level(Level level) {
  g_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

bool enabled(Level level, std::string_view target) {
  if (!within_max_level(level)) return false;
  Logger* l = logger();
  return l != nullptr && l->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!within_max_level(level)) return;
  if (Logger* l = logger()) l->log(level, target, message);
}

}  // namespace tessmar::log
