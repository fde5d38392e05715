// The moments of a record commit at which a test program may end the process,
// to prove that a crash leaves the old container or the new one and nothing
// between. Outside tests no hook is set and a moment costs one atomic load.
#pragma once

#include <cstdint>

namespace tessmar::iobase {

/// Where a commit that rewrites a stored container stands.
enum class WriteMoment : std::uint8_t {
  /// The stored rows are open for reading; nothing new is encoded yet.
  StoredRowsOpened,
  /// The writer is pulling and encoding the rows of the new container.
  Encoding,
  /// The new bytes are complete beside the target, not yet moved over it.
  NewBytesStaged,
  /// The new container has replaced the old one.
  Replaced,
};

using WriteMomentHook = void (*)(WriteMoment);

/// Installs the hook every later moment calls; null removes it. For test
/// programs only: nothing in the library or the module sets one.
void set_write_moment_hook(WriteMomentHook hook);

/// Calls the installed hook with the moment, when there is one.
void reach_write_moment(WriteMoment moment);

}  // namespace tessmar::iobase
