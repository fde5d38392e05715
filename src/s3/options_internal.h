// Helpers the options sources share.
#pragma once

#include <string>

#include "error/error.h"

namespace tessmar::s3::detail {

/// An input-output error of kind invalid input with the message.
Error invalid_input(std::string message);

}  // namespace tessmar::s3::detail
