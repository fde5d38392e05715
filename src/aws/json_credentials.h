// The JSON credential document that a credential process, the container
// agent and the instance metadata service answer with.
#pragma once

#include <string_view>

#include "aws/session.h"
#include "error/error.h"

namespace tessmar::aws::json_credentials {

/// The credential set of a document from the named source ("credential_process",
/// "container credentials", "instance metadata"); invalid data for text that is
/// no JSON, a Version other than 1, or a document without both keys.
Result<AwsCredentialSet> read(std::string_view document, std::string_view source);

}  // namespace tessmar::aws::json_credentials
