// Where the runtime of this module keeps its files (its log). A host program
// has its data directory beside its executable; in this module the
// executable is the Python interpreter, whose directory is no place for a
// user's files, so the module chooses the user's data directory instead.
#pragma once

#include <string>

namespace pyvrq {

// The user's data directory of pyVRQ: "$XDG_DATA_HOME/pyVRQ" when that
// variable holds an absolute path, else "<home>/.local/share/pyVRQ" with the
// home from HOME (absolute) or the password database. Empty when no home is
// known. Reads only the environment; creates nothing.
std::string UserDataDirectory();

// Sets the runtime's data directory at load, unless the host has set one:
// VR_DATA_PATH when that is set, else UserDataDirectory(). The directory is
// created by the first log record, not here. An empty one writes nothing.
void SetDataDirectory();

}  // namespace pyvrq
