#include "lib/logging.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/binding.h"
#include "log/log.h"

namespace tessmar::py {
namespace {

int python_level(log::Level level) {
  switch (level) {
    case log::Level::Error: return 40;
    case log::Level::Warn: return 30;
    case log::Level::Info: return 20;
    case log::Level::Debug: return 10;
    case log::Level::Trace: return 5;
    default: return 0;
  }
}

// "tessmar::iceberg::table" -> "tessmar.iceberg.table".
std::string logger_name(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      out.push_back('.');
      ++i;
    } else {
      out.push_back(target[i]);
    }
  }
  return out;
}

bool is_system_target(std::string_view target) {
  return target == "tessmar" || target.rfind("tessmar::", 0) == 0;
}

// Native filters: debug and above by default, every level under "tessmar".
bool passes_native_filter(log::Level level, std::string_view target) {
  if (level == log::Level::Off) return false;
  return level != log::Level::Trace || is_system_target(target);
}

// An exception pending when native code logs (a handle let go while an
// error unwinds, whose last write-back fails and says so) is set aside while
// the logging calls run, which need none pending, and put back after them.
class PendingError {
 public:
  PendingError() { PyErr_Fetch(&type_, &value_, &traceback_); }
  ~PendingError() {
    if (type_ != nullptr) {
      PyErr_Clear();
      PyErr_Restore(type_, value_, traceback_);
    }
  }
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

class Bridge final : public log::Logger {
 public:
  explicit Bridge(PyObject* logging) : logging_(logging) {}

  bool enabled(log::Level level, std::string_view target) const override {
    if (!passes_native_filter(level, target)) return false;
    Attach attach;
    if (!attach) return false;
    const PendingError pending;
    const std::optional<Entry> entry = lookup(target);
    if (!entry) return false;
    Py_DECREF(entry->logger);
    return python_level(level) >= entry->effective_level;
  }

  void log(log::Level level, std::string_view target, std::string_view message) override {
    if (!passes_native_filter(level, target)) return;
    Attach attach;
    if (!attach) return;
    const PendingError pending;
    // The entry is a copy holding its own reference: the Python code run
    // below may clear the cache (and free its entries) before we are done.
    const std::optional<Entry> entry = lookup(target);
    if (!entry) return;
    const Ref logger_ref(entry->logger);
    if (python_level(level) < entry->effective_level) return;
    PyObject* text = to_str(message);
    if (text == nullptr) {
      PyErr_Clear();
      return;
    }
    // The cached level decided; hand the record straight to the handlers
    // rather than have `Logger.log` check the live level again.
    PyObject* name = PyObject_GetAttrString(entry->logger, "name");
    PyObject* record =
        name ? PyObject_CallMethod(entry->logger, "makeRecord", "OisiOOO", name, python_level(level),
                                   "<native>", 0, text, Py_None, Py_None)
             : nullptr;
    Py_XDECREF(name);
    Py_DECREF(text);
    PyObject* result = record ? PyObject_CallMethod(entry->logger, "handle", "O", record) : nullptr;
    Py_XDECREF(record);
    if (result == nullptr) {
      // A failing handler must not turn a native log call into an error.
      PyErr_WriteUnraisable(entry->logger);
    }
    Py_XDECREF(result);
  }

  // Called with the interpreter attached.
  void clear() {
    std::map<std::string, Entry, std::less<>> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old.swap(cache_);
    }
    for (auto& [_, entry] : old) Py_DECREF(entry.logger);
  }

 private:
  struct Entry {
    PyObject* logger;  // strong reference
    int effective_level;
  };

  // Releases one strong reference at the end of a scope.
  struct Ref {
    explicit Ref(PyObject* object) : object(object) {}
    ~Ref() { Py_DECREF(object); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    PyObject* object;
  };

  // Called with the interpreter attached; answers a copy of the entry whose
  // logger is a new reference. The mutex is never held while Python runs,
  // so a handler that logs again cannot deadlock.
  std::optional<Entry> lookup(std::string_view target) const {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = cache_.find(target);
      if (it != cache_.end()) return Entry{Py_NewRef(it->second.logger), it->second.effective_level};
    }
    const std::string name = logger_name(target);
    PyObject* logger = PyObject_CallMethod(logging_, "getLogger", "s", name.c_str());
    if (logger == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    PyObject* level_obj = PyObject_CallMethod(logger, "getEffectiveLevel", nullptr);
    long level = level_obj ? PyLong_AsLong(level_obj) : -1;
    Py_XDECREF(level_obj);
    if (level == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      Py_DECREF(logger);
      return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, inserted] = cache_.try_emplace(std::string(target), Entry{logger, static_cast<int>(level)});
    if (!inserted) Py_DECREF(logger);
    return Entry{Py_NewRef(it->second.logger), it->second.effective_level};
  }

  PyObject* logging_;  // strong reference, kept for the life of the process
  mutable std::mutex mutex_;
  mutable std::map<std::string, Entry, std::less<>> cache_;
};

// Set once by the first successful install; lives until the process ends.
Bridge* g_bridge = nullptr;
std::once_flag g_bridge_once;

PyObject* refresh_logging_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("refresh_logging", {}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    refresh_logging();
    Py_RETURN_NONE;
  });
}

PyMethodDef g_refresh_logging = method_def(
    "refresh_logging", refresh_logging_entry,
    "refresh_logging()\n--\n\n"
    "Drop the cached Python log levels, so a level changed after import applies.\n\n"
    "`logging.getLogger(\"tessmar\").setLevel(...)` before the first record needs\n"
    "nothing; changing a level once records have flowed needs this.");

// Sends one native record: lets tests and diagnostics exercise the bridge.
PyObject* log_record_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_log_record", {"level", "target", "message"}, 3);
    Args<3> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::uint64_t level = 0;
    std::string_view target, message;
    if (!arg_u64(a[0], "level", &level) || !arg_str(a[1], "target", &target) ||
        !arg_str(a[2], "message", &message)) {
      return nullptr;
    }
    if (level < 1 || level > 5) {
      PyErr_SetString(PyExc_ValueError, "expected a level from 1 (error) to 5 (trace)");
      return nullptr;
    }
    const auto lvl = static_cast<log::Level>(level);
    log::write(lvl, target, message);
    Py_RETURN_NONE;
  });
}

PyMethodDef g_log_record = method_def(
    "_log_record", log_record_entry,
    "_log_record(level, target, message)\n--\n\n"
    "Send one native log record (1 error ... 5 trace) through the logging bridge.");

}  // namespace

bool install_logging_bridge() {
  PyObject* logging = PyImport_ImportModule("logging");
  if (logging == nullptr) return false;
  auto bridge = std::make_unique<Bridge>(logging);
  if (!log::set_logger(bridge.get())) {
    // Another logger came first: no bridge, no error.
    Py_DECREF(logging);
    return true;
  }
  log::set_max_level(log::Level::Trace);
  std::call_once(g_bridge_once, [&] { g_bridge = bridge.release(); });
  return true;
}

void refresh_logging() {
  if (g_bridge != nullptr && log::logger() == g_bridge) g_bridge->clear();
}

bool register_logging_functions(PyObject* module) {
  return add_function(module, &g_refresh_logging) && add_function(module, &g_log_record);
}

}  // namespace tessmar::py
