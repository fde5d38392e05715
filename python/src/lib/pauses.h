// The pauses of the core's bounded retries, taken without the interpreter
// lock: a thread that holds it lets it go while it waits.
#pragma once

namespace tessmar::py {

/// Installs the sleeper; once, at module start.
void install_pause_sleeper();

}  // namespace tessmar::py
