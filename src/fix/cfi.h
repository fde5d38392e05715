// CFI helpers of the message model.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessmar::fix::cfi {

/// A CFI code of the "others" class ("MM...") with its second letter
/// replaced by the put/call letter PutOrCall(201) gives ('P' for 0, 'C' for
/// 1); unchanged for no letter, the letter 'M', a code shorter than two
/// bytes or one of another class.
std::string with_put_call(std::string code, std::optional<char> letter);

}  // namespace tessmar::fix::cfi
