// Whether a path stays beneath a directory once symbolic links are
// followed: the file sandbox's last word on a path it built for a user
// without super rights, or for a server.
//
// The canonical form of a path is the real path of its longest existing
// prefix followed by the rest, with "." and empty components dropped. A
// rest holding "..", a component that exists but cannot be followed (a
// dangling or looping link), or an error other than "not found" gives no
// canonical form, and the path is not admitted. A path longer than a
// system call takes is followed as realpath follows it, component by
// component.
//
// Reads the file system at the moment of the call (a link changed after it
// is not seen): a name missing only its last component costs two realpath
// calls and one lstat; more missing ones cost calls growing with the
// logarithm of their number, the work besides in proportion to the name's
// length. Any thread.
#pragma once

#include <optional>
#include <string>

// The canonical form of path, or nullopt.
std::optional<std::string> CanonicalPath(const std::string& path);

// Whether the canonical form of path is the canonical form of dir or lies
// beneath it. False when either has no canonical form.
bool PathStaysBeneath(const std::string& dir, const std::string& path);
