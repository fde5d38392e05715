/*
 * Registers a FIX message type in a registry: the code joins the codeset of tag 35, and a struct
 * component is added for the message if none answers to its code yet. The spelling decides whether
 * an existing code is extended or a new one appended; the name and the spelling then become ways
 * to reach that code, unless another code already answers to them. Changes are made on a copy of
 * the registry that replaces the original as the last step, so an error returned on the way leaves
 * the caller's registry as it was.
 */
#include "fix/cfb/registration.h"

#include <algorithm>

#include "datatype/datatype.h"
#include "fix/cfb/fold.h"
#include "fix/codes.h"
#include "fix/crated.h"
#include "fix/field_edit.h"
#include "fix/registry_edit.h"
#include "string/loose.h"
#include "text/display.h"

namespace tessmar::fix::cfb {

namespace {

// The value of the code a text reaches in the list (the code at `skip`
// aside), none when it reaches none.
Result<std::optional<std::string>> resolve_in(std::vector<FixCode> codes, std::string_view text,
                                              std::size_t skip = SIZE_MAX) {
  // The list is taken by value, so erasing leaves the caller's codes alone. The default skip
  // exceeds any size and keeps the whole list.
  if (skip < codes.size()) codes.erase(codes.begin() + static_cast<std::ptrdiff_t>(skip));
  // Leaving out the sole code of a list ends here: nothing else can answer.
  if (codes.empty()) return std::optional<std::string>();
  TM_ASSIGN_OR_RETURN(std::string document, codes::build_codeset(codes));
  const std::optional<std::string_view> value = codes::resolve_code(document, text);
  // The value is copied out because a view must not outlive the local document.
  return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

// Whether the code answers to a text by its name or an alias (loosely, or
// exactly where the name or alias is the code's value).
bool answers_by_name(const FixCode& code, std::string_view text) {
  auto matches = [&](std::string_view candidate) {
    // Codes can differ by case alone: in FIX, "D" and "d" are different messages. A name that
    // merely repeats the value "D" therefore does not answer to "d".
    return candidate == code.value ? candidate == text : string::names_match_loosely(candidate, text);
  };
  return matches(code.name) || std::any_of(code.aliases.begin(), code.aliases.end(), matches);
}

}  // namespace

std::string message_definition_name(std::string_view code, std::string_view name) {
  const std::string key = string::loose_name_key(name);
  // "." and ".." need their own tests, as the character check below would let them pass.
  const bool plain = !key.empty() && key != "." && key != ".." &&
                     std::all_of(key.begin(), key.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
                     });
  // A code registered without a name has its spelling as name, which says nothing beyond the code,
  // so it takes the "message" form too.
  if (plain && name != code) return key;
  return "message" + message_context(code);
}

Result<const tessmar::Field*> msgtype_of_code(const FixRegistry& registry, std::string_view code) {
  if (const tessmar::Field* found = registry.msgtype_by_code(code)) return found;
  return Error::absent("one FIX message type", quoted_form(code));
}

Result<tessmar::Field> register_msgtype(FixRegistry& registry, std::string_view spelling,
                                        std::optional<std::string_view> name,
                                        std::optional<std::string_view> description) {
  const std::optional<std::uint32_t> index = registry.field_index_by_tag(35);
  if (!index) return Error::absent("fix field", "tag 35");
  const tessmar::Field& tag35 = registry.fields[*index];
  const auto stated = tag35.metadata().get_by_key("FIX:codeset");
  // Without a stated codeset the name is derived from the field: a key of "msgtype" gives
  // "msgtypecodeset". A set may already be held under that name.
  const std::string set_name = stated ? std::string(*stated) : string::loose_name_key(tag35.name()) + "codeset";
  std::vector<FixCode> codes;
  const bool held = registry.codeset(set_name) != nullptr;
  if (held) {
    TM_ASSIGN_OR_RETURN(codes, codes::read_codeset(*registry.codeset(set_name)));
  }
  const std::string_view code_name = name ? *name : spelling;
  TM_ASSIGN_OR_RETURN(std::optional<std::string> resolved, resolve_in(codes, spelling));
  std::size_t target;
  if (resolved) {
    const auto found = std::find_if(codes.begin(), codes.end(), [&](const FixCode& c) { return c.value == *resolved; });
    if (found == codes.end())
      return Error::absent("fix code", "value " + quoted_form(*resolved) + " on tag 35");
    target = static_cast<std::size_t>(found - codes.begin());
  } else {
    // The index is taken before the push, so it is the new code's position: with three codes,
    // target is 3.
    target = codes.size();
    codes.push_back(FixCode{std::string(spelling), std::string(code_name), std::nullopt, {}, std::nullopt});
  }
  // A new code "D" named "NewOrderSingle" already answers to its name and gains the alias "D";
  // with no name given, it gains none. An existing code keeps its name, and a different one given
  // here becomes an alias.
  for (std::string_view text : {code_name, spelling}) {
    if (held) {
      // Skipping the target asks the other codes only, since a text that reaches the target itself
      // is no conflict.
      TM_ASSIGN_OR_RETURN(std::optional<std::string> reaches, resolve_in(codes, text, target));
      if (reaches) {
        return Error::conflict("a free message type spelling", "one another code answers to",
                               text::display::expected_got(quoted_form(text) + " at " + quoted_form(codes[target].value),
                                                           quoted_form(*reaches)));
      }
    }
    if (!answers_by_name(codes[target], text)) codes[target].aliases.emplace_back(text);
  }
  // A description already present wins over the new one.
  if (description && !codes[target].doc) codes[target].doc = std::string(*description);
  const std::string value = codes[target].value;
  const std::string definition_name = message_definition_name(value, codes[target].name);

  FixRegistry copy(registry);
  TM_TRY(copy.set_codeset(set_name, codes));
  // The field is pointed at its set only if it named none before.
  if (!stated) {
    tessmar::Field pointed = copy.fields[*copy.field_index_by_tag(35)];
    TM_TRY(field::set_codeset(pointed, set_name));
    TM_TRY(registry::update(copy, std::move(pointed)));
  }
  if (copy.msgtype_by_code(value) == nullptr) {
    tessmar::Field message(SmallString(definition_name), DataType(DataTypeTag::Struct), false);
    TM_TRY(msgtype::set_msgtype(message, value));
    TM_TRY(registry::insert_definition(copy, DefinitionKind::Component, std::move(message)));
  }
  // This check runs on the copy, while failing still costs the caller nothing.
  TM_TRY(msgtype_of_code(copy, value));
  registry = std::move(copy);
  // The lookup is repeated because the copy has been moved from; the field is then returned by
  // value.
  TM_ASSIGN_OR_RETURN(const tessmar::Field* answer, msgtype_of_code(registry, value));
  return *answer;
}

}  // namespace tessmar::fix::cfb
