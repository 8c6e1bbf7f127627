// User rights kept in FileMgr.ini (services/file_manager_ini.h): membership
// of a group section (system rights, write settings), 64-bit high-level
// rights masks, the engines and the native script classes a user may use.
//
// A user is named by text. "local" (exactly) is the user of every state
// without a host context and holds every right without any lookup. Lists
// are ';'-separated names written without blanks and compared without
// regard to the case of ASCII letters; the two bytes of a GBK character
// compare as they are. A name that is empty or holds ';' can never be
// told apart in a list, so it is in no list, and a group refuses it even
// where the group admits all but a deny list.
//
// Every test reads FileMgr.ini afresh; nothing is cached. Any thread.
#pragma once

#ifdef __cplusplus
#include <string>
#include <string_view>
#endif

#include "runtime/vrq_api.h"

VRQ_EXTERN_C_BEGIN

// Whether the group section admits user: with [section] "DefaultPermit"
// non-zero every user but those of "DenyUsers", else only the users of
// "PermitUsers".
VRQ_API bool VRQ_CheckSecurity(const char* section, const char* user);
// VRQ_CheckSecurity("Write Settings", user).
VRQ_API bool VRQ_CheckWriteSecurity(const char* user);
// True for "local", else VRQ_CheckSecurity("System Rights", user).
VRQ_API bool VRQ_CheckSysRight(const char* user);
// -1 for a user with system rights; else [HighLevel Rights] user (default
// [HighLevel Rights] "Default") as a 64-bit integer, 0 when empty or not a
// number. The user's key is named as the user but for the case of ASCII
// letters, a GBK character's trail byte included as it is.
VRQ_API int64_t VRQ_GetHighLevelSecurity(const char* user);
// Whether the user's mask and mask share a bit.
VRQ_API bool VRQ_CheckHighLevelSecurity(const char* user, uint64_t mask);
// Whether user may use the engine of [section]: system rights, "EnginePermit"
// non-zero, or a name in "EnginePermitUser".
VRQ_API bool VRQ_CheckEngine(const char* user, const char* section);
// Whether user may use the native class: system rights, the class listed in
// [Class Config] "DefaultPermit", or the user in ["Class:" className]
// "Permit". A refusal writes one line to the runtime's log.
VRQ_API bool VRQ_CheckClassSecurity(const char* user, const char* className);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// Whether name is an entry of the ';'-separated list, ignoring the case of
// ASCII letters (GbkSameText: a GBK character's trail byte is no letter).
// Empty names, and names holding ';', are in no list.
bool NameInList(std::string_view list, std::string_view name);

// The values of a group section as the group test uses them.
struct GroupRights {
    int defaultPermit = 0;
    std::string denyUsers;
    std::string permitUsers;
};
// The group test on values already read ("local" not handled here).
bool GroupAdmits(const GroupRights& group, std::string_view user);
#endif  // __cplusplus
