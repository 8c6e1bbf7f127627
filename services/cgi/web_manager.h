// The web manager: the table of seven functions through which the runtime
// reaches the web request it serves (content, variables, header, output),
// the process kind (console, CGI, FastCGI), the HTTP header written once
// before the first output, and the raw CGI input and output.
//
// The default table CGIWebMgr serves plain CGI (standard input and output,
// the environment) and FastCGI (through the library the host loaded). A web
// host installs its own table with SetWebMgr; null puts the default back.
//
// Threads: the current table is an atomic pointer and the header flag an
// atomic; the header text is guarded by a mutex. Request state is meant for
// the thread that serves the request.
#pragma once

#include "runtime/vrq_api.h"

struct VRQ_State;
VRQ_C_STRUCT(VRQ_State)

// Every slot except GetContext takes the table's context (from GetContext)
// as its last argument. A null slot of an installed table falls back to the
// default table's slot.
struct WebMgrTable {
    char* (*GetContent)(VRQ_REF(int) length, void* ctx);
    char* (*GetValueByName)(const char* name, void* ctx);
    void (*SetHeader)(const char* header, void* ctx);
    const char* (*GetHeader)(void* ctx);
    int (*OutPut)(VRQ_State* L, const char* text, int length, void* ctx);
    void (*SetContext)(void* ctx);
    void* (*GetContext)(void);
};
VRQ_C_STRUCT(WebMgrTable)

VRQ_EXTERN_C_BEGIN

// The built-in table for CGI and FastCGI.
VRQ_API extern WebMgrTable CGIWebMgr;

// Installs table (null: CGIWebMgr) and returns the table it replaces.
VRQ_API WebMgrTable* SetWebMgr(WebMgrTable* table);

// ---- Process kind ------------------------------------------------------------

// Always true: console mode is always on.
VRQ_API bool VRQ_IsConsole(void);
// Always false; does nothing.
VRQ_API bool VRQ_CreateConsole(void);
// Always true.
VRQ_API bool VRQ_ValidConsoleIn(void);
// The FastCGI library is bound, its FCGX_IsCGI was found and answers 0.
VRQ_API bool VRQ_IsFastCGI(void);
// A web manager other than CGIWebMgr is installed, or REQUEST_METHOD is set
// and not empty, or the process runs under FastCGI.
VRQ_API bool VRQ_IsCGI(void);
// The library's FCGI_Accept when bound; otherwise 0 on the first call and -1
// on every later one.
VRQ_API int VRQ_FastCGIAccept(void);

// ---- Header ------------------------------------------------------------------

// The default table's header slots: the process-wide header text. The text
// returned stays valid until the header is set again.
VRQ_API const char* VRQ_CGIWebGetHeader(void* ctx);
VRQ_API void VRQ_CGIWebSetHeader(const char* header, void* ctx);
// The default table's context slots: nothing, and null.
VRQ_API void VRQ_CGIWebSetContext(void* ctx);
VRQ_API void* VRQ_CGIWebGetContext(void);

// The current table's header slots, with its context.
VRQ_API const char* VrqCgiGetHeadString(void);
VRQ_API void VrqCgiSetHeadString(const char* header);
// Whether the header has been written (set by the first output).
VRQ_API bool VrqCgiGetCgiWrited(void);
VRQ_API void VrqCgiSetCgiWrited(int value);
// Back to the state at load time: no content read, header not written, the
// header text "Content-type: text/html\r\n\r\n".
VRQ_API void VRQ_CGIReset(void);

// ---- Output and input --------------------------------------------------------

// The default OutPut slot: in CGI mode the header once (unless empty), then
// the text. Returns what VRQ_CGIWriteDirect returns, 0 for no text.
VRQ_API int VRQ_CGIWebOutPut(VRQ_State* L, const char* text, int length, void* ctx);
// Raw bytes to the web server in chunks of 512 (FastCGI output or
// descriptor 1): the total, the bytes written before a short write, or -1.
VRQ_API int VRQ_CGIWriteDirect(const char* data, int length);
// Raw bytes from the web server (FastCGI input or descriptor 0) until length
// bytes have come, the input ends or fails: the count read.
VRQ_API int VRQ_CGIReadDirect(char* buffer, int length);

VRQ_EXTERN_C_END

#ifdef __cplusplus
namespace cgi {

// The installed table (never null) and its context.
WebMgrTable& CurrentWebMgr();
void* CurrentContext();

// The current table's slots with the context, null slots answered by the
// default table.
char* CallGetContent(int& length);
char* CallGetValueByName(const char* name);
int CallOutPut(VRQ_State* L, const char* text, int length);

}  // namespace cgi
#endif  // __cplusplus
