// Registering one message type in a FIX registry: a code of tag 35's code
// set and a message definition for it, made on a copy adopted only when
// every step succeeded.
#pragma once

#include <optional>
#include <string_view>

#include "error/error.h"
#include "field/field.h"
#include "fix/registry.h"

namespace tessmar::fix::cfb {

/// The name a message definition takes from its code's name: the loose key
/// when it is made of ASCII letters, digits and dots (not "." or "..") and the
/// name is not the code itself; else "message" and the code's bytes in hex.
std::string message_definition_name(std::string_view code, std::string_view name);

/// Registers the message type a spelling names (a new code when no code
/// answers to it), with its name (the spelling when none) and description;
/// answers the message definition of the code. Unchanged on an error.
Result<tessmar::Field> register_msgtype(FixRegistry& registry, std::string_view spelling,
                                        std::optional<std::string_view> name,
                                        std::optional<std::string_view> description);

/// The message definition filed for a code, or the absence of "one FIX
/// message type" at the code.
Result<const tessmar::Field*> msgtype_of_code(const FixRegistry& registry, std::string_view code);

}  // namespace tessmar::fix::cfb
