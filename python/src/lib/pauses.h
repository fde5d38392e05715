// The pauses of the core's bounded retries and the joins of worker pools,
// taken without the interpreter lock: a thread that holds it lets it go
// while it waits.
#pragma once

namespace tessmar::py {

/// Installs the sleeper; once, at module start.
void install_pause_sleeper();
/// Installs the wait of worker pools' joins, taken without the lock too (a
/// worker may be calling a Python file system); once, at module start.
void install_join_waiter();

}  // namespace tessmar::py
