// The web request a script serves: its content, its variables and its query
// string, all read through the current web manager table. The default
// table's two request slots live here: the content comes from standard
// input (or the FastCGI input) and the variables from the environment.
//
// Started from a shell instead of a web server (no REQUEST_METHOD), a script
// takes the command-line parameters from the second on as its content:
// "prog script a=1 b=2" gives "&a=1&b=2".
//
// Threads: the content is read once per request into a process-wide cache
// under a mutex; the pointer handed out stays valid until VRQ_CGIReset. The
// request functions are meant for the thread that serves the request.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// The default GetContent slot: the cached content; else CONTENT_LENGTH bytes
// of the input, read in chunks and never more than VRQ_GetMaxStreamSize();
// else, outside a web server, the command line. Null when there is none.
VRQ_API char* VRQ_CGIWebGetContent(VRQ_REF(int) length, void* ctx);
// The default GetValueByName slot: the environment variable name; when it is
// not set, "HTTP_X" tries X and any other name tries "HTTP_" + name. The
// request's own variables (REMOTE_*, AUTH_TYPE, CONTENT_*, PATH_*,
// QUERY_STRING, REQUEST_METHOD, SCRIPT_NAME, SERVER_*, GATEWAY_INTERFACE)
// never fall back to a header.
VRQ_API char* VRQ_CGIWebGetValueByName(const char* name, void* ctx);

// The current table's content and its length (the table's own pointer).
VRQ_API char* vrqHttpGetContent(VRQ_REF(int) length);
// A heap copy (VRQ_Free) of the current table's variable; empty when unset.
// An empty PATH_INFO gives SCRIPT_NAME.
VRQ_API char* vrqHttpGetEnvVar(const char* name);

VRQ_API char* vrqHttpGetRequestMethod(void);
VRQ_API char* vrqHttpGetScriptName(void);
VRQ_API char* vrqHttpGetPathInfo(void);
VRQ_API char* vrqHttpGetPathTranslated(void);
VRQ_API char* vrqHttpGetRemoteHost(void);
VRQ_API char* vrqHttpGetRemoteAddr(void);
VRQ_API char* vrqHttpGetAuthType(void);
VRQ_API char* vrqHttpGetRemoteUser(void);
VRQ_API char* vrqHttpGetRemoteIdent(void);
VRQ_API char* vrqHttpGetHttpAccept(void);
VRQ_API char* vrqHttpGetHttpUserAgent(void);
VRQ_API char* vrqHttpGetServerName(void);
VRQ_API char* vrqHttpGetServerPort(void);
VRQ_API char* vrqHttpGetServerProtocol(void);
VRQ_API char* vrqHttpGetServerSoftware(void);
VRQ_API char* vrqHttpGetGatewayInterface(void);
VRQ_API char* vrqHttpGetCookie(void);

// The request's parameter text as a heap copy: QUERY_STRING, joined by "&"
// to a form body; the body alone without QUERY_STRING; never the body of a
// multipart request.
VRQ_API char* vrqHttpGetQueryString(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
namespace cgi {

// Empties the content cache (VRQ_CGIReset).
void ClearContent();

// Whether name is one of the request's own variables, which never fall back
// to a header of the same name (ASCII case ignored).
bool IsRequestVariable(const char* name);

}  // namespace cgi
#endif  // __cplusplus
