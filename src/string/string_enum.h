// String enumerations: a named set of members, each naming one ASCII value,
// declared by a string field under its `FIELD:enum` metadata as one JSON
// document.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace tessmar {

namespace json {
class Value;
}

/// A string enumeration: its own name and its members by member name, in the
/// byte order of the names.
class StringEnum {
 public:
  using Members = std::map<std::string, std::string, std::less<>>;
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  /// Checks the enum name and each member name in order; a later pair
  /// replaces the value of an earlier one with the same name.
  static Result<StringEnum> make(std::string_view name, const Pairs& pairs);

  /// Reads a `FIELD:enum` document; builds nothing on failure.
  static Result<StringEnum> from_json(std::string_view document);
  /// The document: members then name, keys in byte order, no white space.
  std::string to_json() const;

  /// The text when it is non-empty and has no control character (below
  /// U+0020, or U+007F to U+009F); `what` is "enum name" or "member name".
  static Result<std::string_view> check_name(StaticText what, std::string_view text);
  /// The member name a value takes: A-Z, 0-9 and upper-cased a-z kept, every
  /// other byte '_'; '_' before a leading digit; "_" for the empty value.
  static std::string member_name(std::string_view value);
  /// The prebuilt enumeration of a registered logical name, named by its loose key.
  static Result<StringEnum> from_logical_name(std::string_view logical_name);
  /// The prebuilt values of a loose key; empty for keys without a list.
  static std::span<const std::string_view> prebuilt_values(std::string_view loose_key);
  /// The (member name, value) pairs of a "members" object in key order; a
  /// value that is not a JSON string fails.
  static Result<Pairs> json_members(const json::Value& members);

  const std::string& name() const { return name_; }
  const Members& members() const { return members_; }

  /// The value of a member, compared byte for byte.
  const std::string* get(std::string_view member) const;
  /// The first member in name order whose value equals the value.
  const std::string* get_member(std::string_view value) const;
  /// Sets a member's value after checking its name; answers the previous value.
  Result<std::optional<std::string>> insert(std::string_view member, std::string value);
  /// Removes a member; answers its value, or nothing when there was none.
  std::optional<std::string> remove(std::string_view member);

  friend bool operator==(const StringEnum&, const StringEnum&) = default;

 private:
  StringEnum(std::string name, Members members) : name_(std::move(name)), members_(std::move(members)) {}

  std::string name_;
  Members members_;
};

}  // namespace tessmar
