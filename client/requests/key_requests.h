// What the stored-key requests share between their synchronous and
// asynchronous forms: the message types, the reserved key types, the checks
// made before sending, and the lists of their failures.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

inline constexpr int kKeyDownloadType = 257;
inline constexpr int kKeyUploadType = 258;
inline constexpr int kKeyListType = 259;
inline constexpr int kKeyDeleteType = 262;

// Key types that only the system itself may store.
inline bool IsReservedKeyType(int type) { return type == 24578 || type == 24579; }
inline constexpr const char* kReservedKeyTypeMessage = "Invalid Type(Reserved for System Type)!";

// A client that is not logged in; a wait that expired.
inline constexpr int32_t kKeyNotLoggedIn = -1;
inline constexpr const char* kKeyNotLoggedInMessage = "not login";
inline constexpr int32_t kKeyTimedOut = -3;
inline constexpr const char* kKeyTimedOutMessage = "timeout";

// [code, message], a new list. Attached thread state.
pybind11::list KeyFailure(int32_t code, const char* message);

// Raises ValueError when the key holds a NUL: the wire would cut it there
// and the request would name another key. Attached thread state.
void CheckKeyName(const std::string& key);
