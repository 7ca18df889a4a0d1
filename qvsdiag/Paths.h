// Where qvsdiag finds the component, the message catalogs and the state file.
#pragma once

#include <optional>
#include <string>

#include "Options.h"

namespace qvsdiag {

// The folder holding the running program (from /proc/self/exe); empty when unknown.
std::string ProgramDirectory();

// --library, else $QVS_VELMO_LIBRARY, else libvelmo.so beside the program or, in an installed
// tree, in <program folder>/../lib/velmo.
std::string ComponentLibraryPath(const Options& options);

// --locale-dir, else <program folder>/../locale, ../share/locale or locale, whichever exists.
std::optional<std::string> LocaleDirectory(const Options& options);

// --state, nothing with --no-state, else $XDG_STATE_HOME/qvsdiag/state.bin or
// $HOME/.local/state/qvsdiag/state.bin, whose folder is created. Without a usable default, and
// when the folder cannot be created, there is no state (with a line on stderr for the latter).
std::optional<std::string> StateFile(const Options& options);

}  // namespace qvsdiag
