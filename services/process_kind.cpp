/*
 * Answers console mode unconditionally and CGI from a non-empty REQUEST_METHOD.
 */
#include "services/process_kind.h"

#include <cstdlib>

bool VRQ_IsConsole() { return true; }

bool VRQ_IsCGI() {
    const char* method = std::getenv("REQUEST_METHOD");
    return method && *method;
}
