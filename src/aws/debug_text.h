// The debug renderings of settings records: fields as ", name: value", a
// secret as ", name: ***", absent fields left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::aws::debug_text {

/// Appends ", name: " and the quoted value, when there is one.
inline void put(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (!value) return;
  out += ", ";
  out += name;
  out += ": ";
  out += quoted_form(*value);
}

/// Appends ", name: ***" when the secret is present.
inline void put_secret(std::string& out, std::string_view name, bool present) {
  if (!present) return;
  out += ", ";
  out += name;
  out += ": ***";
}

}  // namespace tessmar::aws::debug_text
