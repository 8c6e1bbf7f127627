/*
 * Hashes a password joined behind a process-wide salt and writes the MD5 digest as text. One mutex
 * guards the salt: replacing it and copying it for a hash both happen under the lock, while the
 * hashing runs outside it.
 */
#include "text/debug_password.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <vector>

#include "runtime/fork_held.h"
#include "text/md5.h"

namespace {

constexpr std::string_view kDefaultSalt = "Vq7#dbg!Pw$9k";
static_assert(kDefaultSalt.size() == 13);

// Held across fork() (runtime/fork_held.h): a child finds the salt whole.
ForkHeldMutex saltMutex{ForkHoldLevel::kTables};

std::string& Salt() {
    // Built on first use; both callers hold saltMutex when they ask for it.
    static std::string salt(kDefaultSalt);
    return salt;
}

void Wipe(std::string& s) {
    // A plain memset ahead of clear() could be optimised away.
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

void ReplaceSalt(std::string_view salt) {
    std::lock_guard<ForkHeldMutex> lock(saltMutex);
    std::string& current = Salt();
    // Wiped first because assign may move to a larger buffer and release the old one.
    Wipe(current);
    current.assign(salt.data(), salt.size());
}

}  // namespace

void SetDebugPasswordSalt(std::string_view salt) {
    ReplaceSalt(salt);
}

void ResetDebugPasswordSalt() {
    ReplaceSalt(kDefaultSalt);
}

void VRQ_EncodeDebugPasswordHex(const char* password, char* out) {
    if (!out) return;
    if (!password) password = "";
    try {
        const std::size_t passwordLen = std::strlen(password);
        std::vector<char> joined;
        {
            std::lock_guard<ForkHeldMutex> lock(saltMutex);
            const std::string& salt = Salt();
            // Room for both parts at once, so appending the password does not reallocate and leave
            // a copy of the salt behind.
            joined.reserve(salt.size() + passwordLen);
            joined.assign(salt.begin(), salt.end());
        }
        joined.insert(joined.end(), password, password + passwordLen);
        if (joined.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("password too long");
        VRQ_Md5(joined.data(), static_cast<int>(joined.size()), out);
        if (!joined.empty()) explicit_bzero(joined.data(), joined.size());
    } catch (...) {
        // Exceptions end here, and the caller sees a failure as an empty string.
        out[0] = '\0';
    }
}
