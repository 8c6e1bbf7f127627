// The script classes over the user sessions (library/session_manager.h):
// tsessionman, whose one instance is the process-wide session manager, and
// tsession, one session. A tsession answers LastActive, Refs, LiveSeconds,
// UserId, SessionId and UpdateTime itself and passes every other member to
// the INI class of its store (tmeminifile in memory mode, tinifile in CGI
// mode), so scripts keep session data with the ordinary INI members.
//
// Members that name a user act only for the state's own user unless that
// user holds system rights ("local", the runtime's own user, holds all);
// OnlineUser needs system rights. A refused member answers 0 (not handled).
//
// Registration is for hosts: VRQ_RegisterSessionClass registers both names;
// nothing in the module calls it. Threads: any; the session's locks are
// held around a forwarded member.
#pragma once

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Registers "tsession", then "tsessionman" (once per process).
VRQ_API void VRQ_RegisterSessionClass(void);

VRQ_EXTERN_C_END

#ifdef __cplusplus
#include "runtime/lany.h"

class TVRQSession;
struct TObject;
struct VRQ_State;

// The descriptors of "tsession" and "tsessionman"; null until registration.
extern _TAnyMan* SessionMan;
extern _TAnyMan* SessionManMan;

// Frees value's content and makes it a tsession object holding one
// reference of session; the new object (null when none could be made, the
// reference then given back).
TAny* SetSession(VRQ_State* L, TObject* value, TVRQSession* session);

// The free callbacks: a tsession records the time and drops its reference;
// the manager is never freed.
void freeSession(VRQ_State* L, void* data, int tag);
void freeSessionMan(VRQ_State* L, void* data, int tag);
// The create callback of tsessionman: the process-wide manager.
void* NewSessionMan(VRQ_State* L, TObject* args, int argc);

int SessionManMethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                     int isSet);
int SessionMethod(VRQ_State* L, TObject* self, const char* name, TObject** args, int argc, TObject* result,
                  int isSet);
#endif  // __cplusplus
