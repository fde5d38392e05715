// The credential process: a program the user configured that prints AWS
// credentials as a JSON document. It runs without a shell, with the null
// device as input, no other descriptor inherited, bounded output and a time
// limit, and nothing of it outlives the call.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "aws/session.h"
#include "error/error.h"

namespace tessmar::aws::process {

struct ProcessLimits {
  /// From the start: the program is killed when it runs longer, and its
  /// pipes are read no longer (a descendant may hold them open).
  std::chrono::milliseconds time_limit{60'000};
  /// The most standard output bytes kept; a longer answer fails.
  std::size_t max_output = 1u << 20;
};

/// Splits the command into words (the profile files' word rule), runs the
/// first with the others as arguments, and reads the credential document it
/// prints. Messages name only the program, never its arguments; standard
/// error reaches only the error text (at most about 512 bytes).
Result<AwsCredentialSet> run_credential_process(std::string_view command, const ProcessLimits& limits = {});

}  // namespace tessmar::aws::process
