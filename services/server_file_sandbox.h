// The file sandbox's door for the files a server names in its requests to
// the client: "importfile" reads one into a value, "exportfile" writes one.
// The server names a file as an alias and a name, which the file sandbox
// (services/sandbox_alias.h) resolves with the server as its origin. A
// request from the server never acts as the process's own user: it never
// takes the super user's way (an empty alias, the name taken as given). An
// empty alias is admitted only when the user named a directory for server
// files (PYVRQ_SERVER_FILE_DIR), a non-empty one only as FileMgr.ini allows
// it, and the name is only ever resolved beneath that directory (no "..",
// no symbolic link that leads out; an absolute name stays below it).
//
// Each refusal writes one line to the runtime's log with the direction, the
// alias and the name, never a file's contents. Any thread may call in, each
// with its own state and cells.
#pragma once

#include <string>

#include "runtime/lobject.h"

enum class ServerFileAccess { read, write };

// 1 when the file is admitted: *resolved_path is then a VRQ_Malloc block with
// its path (the caller frees it with VRQ_Free), and *root (when given) the
// directory it lies beneath, a prefix of that path: the caller opens the
// file beneath it (services/beneath_open.h), so a link swapped in after
// this check leads nowhere outside. Otherwise 0, *resolved_path null, and
// the refusal is logged. alias and name are cells of L (text of any string
// kind; anything else is refused). Never throws.
int AdmitServerFile(VRQ_State* L, const TObject* alias, const TObject* name, ServerFileAccess access,
                    char** resolved_path, std::string* root = nullptr) noexcept;

// The log line of a refused server file:
//   "server file refused (<reason>): <read|write> alias:<alias> name:<name>"
// Each text is shown as its bytes, with control bytes, DEL and backslashes
// escaped (\xNN, \\), cut after 200 bytes with "..."; a cell without text
// shows as "(none)" (absent) or "(not text)".
std::string ServerFileRefusalLine(const char* reason, ServerFileAccess access, const TObject* alias,
                                  const TObject* name);
// Writes that line to the runtime's log. Never throws.
void LogServerFileRefusal(const char* reason, ServerFileAccess access, const TObject* alias,
                          const TObject* name) noexcept;
