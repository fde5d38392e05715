#include "fix/global.h"

#include "fix/store.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "fix/registry.h"
#include "fix/store.h"
#include "fs/home.h"
#include "holder/io_base.h"
#include "local/local_folder.h"
#include "unicode/unicode.h"
#include "uri/uri.h"

namespace tessmar::fix::global {
namespace {
namespace default_cell {

using Held = std::shared_ptr<FixRegistry>;

// The once-only cell. A stored value is never replaced nor freed, so a
// reader needs one acquire load and no lock; the mutex only orders the
// stores.
std::atomic<const Held*> g_cell{nullptr};
std::mutex g_store_mutex;

// Stores `candidate` unless a value is held; answers the held value and
// whether it is the candidate.
std::pair<Held, bool> store_once(Held candidate) {
  std::lock_guard lock(g_store_mutex);
  if (const Held* held = g_cell.load(std::memory_order_acquire)) return {*held, false};
  // Leaked on purpose: readers may still hold the pointer at exit.
  const Held* stored = new Held(std::move(candidate));
  g_cell.store(stored, std::memory_order_release);
  return {*stored, true};
}

// The value in the form the debug rendering of a text gives it: between
// double quotes, quotes and backslashes escaped, controls escaped, every byte
// outside well-formed UTF-8 as \xHH.
std::string debug_form(std::string_view value) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < value.size()) {
    const std::optional<unicode::Decoded> decoded = unicode::decode_utf8(value.substr(at));
    if (!decoded) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(value[at]));
      out += escape;
      ++at;
      continue;
    }
    const char32_t c = decoded->code_point;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
          out += escape;
        } else {
          out.append(value.substr(at, decoded->length));
        }
    }
    at += decoded->length;
  }
  out += '"';
  return out;
}

// The URL the variable names: URI text narrowed to a URL, else a local path.
Result<Url> variable_location(std::string_view value) {
  if (auto parsed = Uri::parse(value); parsed.ok()) {
    if (auto url = Url::from_uri(std::move(*parsed)); url.ok()) return std::move(*url);
  }
  TM_ASSIGN_OR_RETURN(Uri uri, Uri::from_path(value));
  return uri.locator();
}

Result<FixRegistry> registry_from_variable(std::string_view value) {
  TM_ASSIGN_OR_RETURN(Url location, variable_location(value));
  // The process default is only ever read from the local file system.
  if (!location.uri().scheme().is(KnownScheme::File)) {
    return catalog::absent_key_error("storage backend", "scheme " + std::string(location.uri().scheme().name()));
  }
  TM_ASSIGN_OR_RETURN(const std::string path, location.uri().into_path());
  (void)path;
  if (!location.uri().is_dir()) return Error::absent("fix registry folder", location.text());
  return read_local_registry_folder(location);
}

}  // namespace default_cell
}  // namespace


Result<FixRegistry> resolve_registry() {
  const char* raw = std::getenv(std::string(kRegistryVariable).c_str());
  std::optional<std::string_view> value;
  if (raw != nullptr) {
    value = std::string_view(raw);
    if (!unicode::is_valid_utf8(*value)) {
      return Error(err::Codec{"text", 0,
                              "expected UTF-8 in " + std::string(kRegistryVariable) + ", got " + default_cell::debug_form(*value)});
    }
  }
  // The configuration folder is resolved before the variable is used, so a
  // home folder it refuses fails the call either way.
  std::optional<Url> config;
  if (auto found = fs::config_dir(); found.ok()) {
    config = std::move(*found);
  } else {
    const Error& error = found.error();
    const auto* io = error.as<err::Io>();
    const bool missing = error.kind() == ErrorKind::Absent || (io != nullptr && io->error.kind == IoKind::NotFound);
    if (!missing) return error;
  }
  if (value) return default_cell::registry_from_variable(*value);
  if (config) {
    TM_ASSIGN_OR_RETURN(const Uri joined, config->uri().join_path("fix"));
    TM_ASSIGN_OR_RETURN(const Url location, Url::from_uri(joined));
    TM_ASSIGN_OR_RETURN(const std::string path, location.uri().into_path());
    (void)path;
    return read_local_registry_folder(location);
  }
  return FixRegistry::fresh();
}

Result<std::shared_ptr<FixRegistry>> load_default_registry() {
  if (const default_cell::Held* held = default_cell::g_cell.load(std::memory_order_acquire)) return *held;
  TM_ASSIGN_OR_RETURN(FixRegistry resolved, resolve_registry());
  // Another thread may have resolved or installed meanwhile: its value stands.
  return default_cell::store_once(std::make_shared<FixRegistry>(std::move(resolved))).first;
}

Status install_default_registry(FixRegistry registry) {
  if (default_cell::store_once(std::make_shared<FixRegistry>(std::move(registry))).second) return ok_status();
  return Error::conflict("fix registry", "fix registry", "the process default, already resolved");
}

}  // namespace tessmar::fix::global

namespace tessmar::fix::global {

Result<FixRegistry> read_local_registry_folder(const Url& location) {
  TM_ASSIGN_OR_RETURN(local::LocalFolder folder, local::LocalFolder::from_url(location));
  const iobase::IOBase handle(std::make_unique<local::LocalFolder>(std::move(folder)));
  return store::from_folder(handle);
}

}  // namespace tessmar::fix::global
