// The transport's log records go to the process's default logger from the
// moment the module is loaded; the logger itself is made by the first
// record that arrives.
#include "module/net_log_attach.h"

namespace {

const bool attached = AttachNetLogToLogger();

}  // namespace
