// The process default FIX registry: installed once before anything needs it,
// or resolved on first use from the folder TESSMAR_FIX_REGISTRY names, else
// the folder "fix" under the user's configuration folder, else a fresh
// registry. Once stored it never changes for the life of the process.
#pragma once

#include <memory>

#include "error/error.h"

namespace tessmar {
class Url;
}

namespace tessmar::fix {
class FixRegistry;
}

namespace tessmar::fix::global {

/// The environment variable naming the process default's folder.
inline constexpr std::string_view kRegistryVariable = "TESSMAR_FIX_REGISTRY";

/// The process default. The first call resolves it (see `resolve_registry`);
/// once stored, one atomic load answers it. A failed resolution stores
/// nothing, so the next call starts again.
Result<std::shared_ptr<FixRegistry>> load_default_registry();

/// Makes `registry` the process default while none is stored; once one is
/// (installed or resolved), the Conflict error and nothing changes.
Status install_default_registry(FixRegistry registry);

/// The resolution alone, without the cell: the environment, the home folder
/// and the folder are read afresh on every call. Only local folders are read.
Result<FixRegistry> resolve_registry();

/// Reads the registry folder at a local file URL. A folder that does not
/// exist reads as a fresh registry and is not created.
Result<FixRegistry> read_local_registry_folder(const Url& location);

}  // namespace tessmar::fix::global
