// The user's home and configuration folders, computed from the environment
// without touching the file system.
#pragma once

#include "error/error.h"

namespace tessmar {
class Url;
}

namespace tessmar::fs {

/// The home folder: `HOME`, else `USERPROFILE` (a variable set to the empty
/// text counts as unset), as a file location. Neither: `Absent` of "home
/// directory" at "HOME or USERPROFILE"; a value the location refuses gives
/// that refusal.
Result<Url> home_dir();

/// The folder ".config" inside the home folder, as a file location.
Result<Url> config_dir();

}  // namespace tessmar::fs
