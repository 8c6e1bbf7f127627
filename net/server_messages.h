// The server's halves of the messages: reply encoders and request decoders,
// plus the password-change and server-time messages. They follow the
// client codecs' conventions (client_messages.h).
#pragma once

#include "runtime/lobject.h"
#include "runtime/tstream.h"
#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Makes value a table with "errorno" and, when errormsg is given, "errormsg".
VRQ_API void c_vrqSetReturnResult(VRQ_State* L, TObject* value, int errorno, const char* errormsg);
VRQ_API TStream* c_vrqEncodeProtocolReturnError(int errorno, const char* errormsg);
VRQ_API TStream* c_vrqEncodeProtocolLoginReturn(int errorno, const char* errormsg);
// The envelope, then "usercfg" (empty when null).
VRQ_API TStream* c_vrqEncodeProtocolLoginReturnEx(int errorno, const char* errormsg, const char* usercfg);
VRQ_API TStream* c_vrqEncodeProtocolChangePasswdReturn(int errorno, const char* errormsg);
VRQ_API TStream* c_vrqEncodeProtocolGetSvrTimeReturn(int errorno, const char* errormsg, const char* datetime);
VRQ_API TStream* c_vrqEncodeProtocolDownloadKeyReturnEx(int type, int lastmodified, const char* keyname,
                                                        const char* data, int datalen, double datetime);
VRQ_API TStream* c_vrqEncodeProtocolDownloadKeyReturn(int type, int lastmodified, const char* keyname,
                                                      const char* data, int datalen);
VRQ_API TStream* c_vrqEncodeProtocolUploadKeyReturnEx(int type, int lastmodified, const char* keyname,
                                                      double datetime);
VRQ_API TStream* c_vrqEncodeProtocolUploadKeyReturn(int type, int lastmodified, const char* keyname);
// As Ex; when flagged, then "errorno" -10, "errormsg" when given, "data".
VRQ_API TStream* c_vrqEncodeProtocolUploadKeyReturnEx2(int type, int lastmodified, const char* keyname,
                                                       double datetime, bool flagged, const void* data, int datalen,
                                                       const char* errormsg);
// Rows 0..count-1 of "lastmodified", "datetime" (only with datetimes) and
// "key"; empty tables for a count of 0.
VRQ_API TStream* c_vrqEncodeProtocolListReturnEx(int type, int count, const int* lastmodified, char** keys,
                                                 const double* datetimes);
VRQ_API TStream* c_vrqEncodeProtocolListReturn(int type, int count, const int* lastmodified, char** keys);
VRQ_API TStream* c_vrqEncodeProtocolDeleteKeyReturn(int type, const char* keyname);
VRQ_API TStream* c_vrqEncodeProtocolListRunningBackgroundFuncReturn(int count, const double* handles, char** names,
                                                                    const int* submit_times,
                                                                    const int* elapsed_times);
// {"data": the data value's stream, "env": the env value's stream when env
// is given}; the inner streams use option and limit. Null when an inner
// stream cannot be made.
VRQ_API TStream* c_vrqEncodeProtocolExecuteFuncReturn(VRQ_State* L, TObject* data, TObject* env, int option,
                                                      int limit);

// Login request: 1 with copies of "username" and "password" (and "ver" read
// as a number); 0 with both outputs null when either is not a string, and 0
// with the outputs untouched when the body is not a table at all.
VRQ_API int c_vrqDecodeProtocolLoginEx(const void* body, int length, char** username, char** password,
                                       double* ver);
VRQ_API int c_vrqDecodeProtocolLogin(const void* body, int length, char** username, char** password);
// LoginEx, then the captcha flag and text, "hinf" and "sinfo", for the
// outputs given.
VRQ_API int c_vrqDecodeProtocolLoginEx2(const void* body, int length, char** username, char** password, double* ver,
                                        bool* has_captcha, char** captcha, char** hinf, char** sinfo);
VRQ_API TStream* c_vrqEncodeProtocolChangePasswd(const char* a, const char* b);
VRQ_API int c_vrqDecodeProtocolChangePasswd(const void* body, int length, char** a, char** b);
VRQ_API int c_vrqDecodeProtocolChangePasswdReturn(const void* body, int length, int* errorno, char** errormsg);
VRQ_API int c_vrqDecodeProtocolGetSvrTimeReturn(const void* body, int length, int* errorno, char** errormsg,
                                                char** datetime);
VRQ_API int c_vrqDecodeProtocolDownloadKey(const void* body, int length, int* type, int* lastmodified,
                                           char** keyname);
VRQ_API int c_vrqDecodeProtocolList(const void* body, int length, int* type);
VRQ_API int c_vrqDecodeProtocolDeleteKey(const void* body, int length, int* type, char** keyname);
VRQ_API int c_vrqDecodeProtocolStopRunningBackgroundFunc(const void* body, int length, VRQ_REF(double) handle);
// Upload request: 0 unless a table with an int "type". The key name and the
// data come as VRQ_Malloc blocks the caller frees.
VRQ_API int c_vrqDecodeProtocolUploadKeyEx3(const void* body, int length, int* type, char** keyname, char** data,
                                            int* datalen, bool* autosave, double* datetime, bool* has_oldver,
                                            int* oldver);
VRQ_API int c_vrqDecodeProtocolUploadKeyEx2(const void* body, int length, int* type, char** keyname, char** data,
                                            int* datalen, bool* autosave, double* datetime);
VRQ_API int c_vrqDecodeProtocolUploadKeyEx(const void* body, int length, int* type, char** keyname, char** data,
                                           int* datalen, bool* autosave);

VRQ_EXTERN_C_END
