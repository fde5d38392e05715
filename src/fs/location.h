// Helpers on location texts shared by every storage handle.
#pragma once

#include <string>
#include <string_view>

namespace tessmar::fs::location {

/// The text with the credentials it carries replaced by "***": the user
/// information of every URI authority and the values of sensitive keys
/// ("password=", "X-Amz-Signature=", "client_secret: ", ...). Never fails.
std::string mask_credentials(std::string_view text);

}  // namespace tessmar::fs::location
