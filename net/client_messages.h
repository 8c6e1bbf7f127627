// Message bodies of the client's requests and of the replies it reads. Each
// body is one table in the value stream format, written after the packet's
// data header; string keys go on the wire in the order they are set.
//
// Encoders build on the calling thread's state and return a stream handle
// (VRQ_DelStrm), or null when the writer fails. Decoders return 1 or 0; a
// body that does not decode, or is not a table, gives 0. Texts and arrays
// they hand out come from VRQ_Malloc and are released with VRQ_Free; outputs
// a decoder does not reach keep the caller's values.
#pragma once

#ifdef __cplusplus
#include <string>
#include <vector>
#endif

#include "runtime/lobject.h"
#include "runtime/tstream.h"
#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// The reply envelope {"errorno", "errormsg"}: errorno 0 and errormsg null
// unless "errorno" is an int; errormsg is copied only for a non-zero errorno.
// 0 when value is not a table.
VRQ_API int c_vrqGetReturnResult(VRQ_State* L, TObject* value, int* errorno, char** errormsg);
VRQ_API int c_vrqDecodeProtocolReturnError(const void* body, int length, int* errorno, char** errormsg);

// Login (type 1): {"username", "password", "ver"}.
VRQ_API TStream* c_vrqEncodeProtocolLoginEx(const char* username, const char* password, double ver);
VRQ_API TStream* c_vrqEncodeProtocolLogin(const char* username, const char* password);
// The envelope and "usercfg" (a string or binary, copied up to its first
// zero byte, whatever errorno says).
VRQ_API int c_vrqDecodeProtocolLoginReturnEx(const void* body, int length, int* errorno, char** errormsg,
                                             char** usercfg);
VRQ_API int c_vrqDecodeProtocolLoginReturn(const void* body, int length, int* errorno, char** errormsg);

// Run request value {"body", "sysparam": {"@FindRule@": 0, ...}}: a heap
// value the caller serialises and frees (VRQ_FreeObj).
VRQ_API TObject* c_vrqCreateExecuteFuncObjEx(VRQ_State* L, const char* body);
VRQ_API void c_vrqAddExecuteFuncSysParam_INTEx(VRQ_State* L, TObject* obj, const char* name, int value);
VRQ_API void c_vrqAddExecuteFuncSysParam_REALEx(VRQ_State* L, TObject* obj, const char* name, double value);
VRQ_API void c_vrqAddExecuteFuncSysParam_SZSTREx(VRQ_State* L, TObject* obj, const char* name, const char* value);

// Run reply {"errorno", "errormsg", "data": nested stream, "env"}. With
// errorno 0 and a binary "data" (and "env" nil or binary), data becomes the
// decoded value and env an empty table, both new heap values; when the
// nested stream does not decode both are freed, set null, and 0 returned.
VRQ_API int c_vrqDecodeProtocolExecuteFuncReturnEx(VRQ_State* L, const void* body, int length, int* errorno,
                                                   char** errormsg, TObject** data, TObject** env);
VRQ_API int c_vrqDecodeProtocolExecuteFuncReturn(const void* body, int length, int* errorno, char** errormsg,
                                                 TObject** data, TObject** env);

// Stored keys: download (257), upload (258), list (259), delete (262).
VRQ_API TStream* c_vrqEncodeProtocolDownloadKey(int type, int lastmodified, const char* keyname);
VRQ_API int c_vrqDecodeProtocolDownloadKeyReturnEx(const void* body, int length, int* errorno, char** errormsg,
                                                   int* type, int* lastmodified, char** keyname, char** data,
                                                   int* datalen, double* datetime);
VRQ_API int c_vrqDecodeProtocolDownloadKeyReturn(const void* body, int length, int* errorno, char** errormsg,
                                                 int* type, int* lastmodified, char** keyname, char** data,
                                                 int* datalen);
// "datetime" is written only when not 0.0, after "AutoSaveVersion".
VRQ_API TStream* c_vrqEncodeProtocolUploadKeyEx(int type, const char* keyname, const char* data, int datalen,
                                                int autosave, double datetime);
VRQ_API int c_vrqDecodeProtocolUploadKeyReturnEx(const void* body, int length, int* errorno, char** errormsg,
                                                 int* type, int* lastmodified, char** keyname, double* datetime);
VRQ_API int c_vrqDecodeProtocolUploadKeyReturn(const void* body, int length, int* errorno, char** errormsg,
                                               int* type, int* lastmodified, char** keyname);
VRQ_API TStream* c_vrqEncodeProtocolList(int type);
// Rows 0, 1, 2 ... while "lastmodified"[i] is an int and "key"[i] a string.
// The arrays are allocated only for a count above 0 (dates only when
// "datetime" is a table).
VRQ_API int c_vrqDecodeProtocolListReturnEx(const void* body, int length, int* errorno, char** errormsg, int* type,
                                            int* count, int** lastmodified, char*** keys, double** datetimes);
VRQ_API int c_vrqDecodeProtocolListReturn(const void* body, int length, int* errorno, char** errormsg, int* type,
                                          int* count, int** lastmodified, char*** keys);
VRQ_API TStream* c_vrqEncodeProtocolDeleteKey(int type, const char* keyname);
VRQ_API int c_vrqDecodeProtocolDeleteKeyReturn(const void* body, int length, int* errorno, char** errormsg,
                                               int* type, char** keyname);

// Background runs: stop (771) and the list reply (770), whose rows go into
// C++ vectors (a host in C cannot receive them).
VRQ_API TStream* c_vrqEncodeProtocolStopRunningBackgroundFunc(double handle);
#ifdef __cplusplus
VRQ_API int c_vrqDecodeProtocolListRunningBackgroundFuncReturn(const void* body, int length, int* errorno,
                                                               char** errormsg, int* count,
                                                               std::vector<double>* handles,
                                                               std::vector<std::string>* names,
                                                               std::vector<int>* submit_times,
                                                               std::vector<int>* elapsed_times);
#endif  // __cplusplus

VRQ_EXTERN_C_END
