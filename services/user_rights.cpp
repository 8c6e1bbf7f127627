/*
 * Answers questions about a user's rights by reading keys of FileMgr.ini and looking names up in
 * ';'-separated lists. A group test runs from ReadGroup through GroupAdmits to NameInList. The
 * engine, class and mask tests first ask VRQ_CheckSysRight and read their own keys only when it
 * says no. The exported functions let no exception out of their lookups: it ends as a refusal or a
 * mask of 0, so it never grants a right.
 */
#include "services/user_rights.h"

#include <algorithm>
#include <cstring>

#include "runtime/runtime_log.h"
#include "services/file_manager_ini.h"
#include "text/multibyte.h"
#include "text/number_read.h"
#include "text/string_compare.h"

namespace {

bool IsLocal(const char* user) { return user != nullptr && std::strcmp(user, "local") == 0; }

std::string_view TextOf(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// Whether name holds a GBK character whose trail byte is an ASCII letter:
// the INI lookup of name as a key, which folds every byte, would also find
// the keys of the users whose names differ from it only in that byte's case.
bool HasLetterTrail(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t len = gbk::CharLenAt(name.data(), name.size(), i);
        // The bytes 0x81 0x41 and 0x81 0x61 are two different characters, yet folding each byte as
        // ASCII makes them equal.
        if (len == 2 && isletter(static_cast<unsigned char>(name[i + 1]))) return true;
        i += len;
    }
    return false;
}

// Absent keys become 0 and empty lists, which GroupAdmits refuses, so a missing section admits
// nobody.
GroupRights ReadGroup(const char* section) {
    const FileMgrKey keys[] = {{section, "DefaultPermit"}, {section, "DenyUsers"}, {section, "PermitUsers"}};
    const auto values = FileMgrReadKeys(keys);
    GroupRights group;
    group.defaultPermit = FileMgrIntValue(values[0], 0);
    group.denyUsers = values[1].value_or("");
    group.permitUsers = values[2].value_or("");
    return group;
}

}  // namespace

bool NameInList(std::string_view list, std::string_view name) {
    if (name.empty() || name.find(';') != std::string_view::npos) return false;
    // ';' is never a byte of a GBK character, so each entry between two of
    // them starts on a character boundary.
    for (std::size_t start = 0; start <= list.size();) {
        // The last entry runs to the end of the list, and start then passes list.size() and ends
        // the loop: in "ann;bob" the entries are [0,3) and [4,7), then start is 8.
        const std::size_t end = std::min(list.find(';', start), list.size());
        if (GbkSameText(list.substr(start, end - start), name)) return true;
        start = end + 1;
    }
    return false;
}

bool GroupAdmits(const GroupRights& group, std::string_view user) {
    // Must come before the deny list: NameInList finds such a name in no list, so a group that
    // permits by default would let it in.
    if (user.empty() || user.find(';') != std::string_view::npos) return false;
    if (group.defaultPermit != 0) return group.denyUsers.empty() || !NameInList(group.denyUsers, user);
    return !group.permitUsers.empty() && NameInList(group.permitUsers, user);
}

bool VRQ_CheckSecurity(const char* section, const char* user) {
    if (IsLocal(user)) return true;
    try {
        if (section == nullptr) return false;
        return GroupAdmits(ReadGroup(section), TextOf(user));
    } catch (...) {
        return false;
    }
}

bool VRQ_CheckWriteSecurity(const char* user) { return VRQ_CheckSecurity("Write Settings", user); }

bool VRQ_CheckSysRight(const char* user) { return IsLocal(user) || VRQ_CheckSecurity("System Rights", user); }

int64_t VRQ_GetHighLevelSecurity(const char* user) {
    // -1 has all 64 bits set, so it meets every mask but 0.
    if (VRQ_CheckSysRight(user)) return -1;
    try {
        const std::string_view name = TextOf(user);
        const std::string key(name);
        const FileMgrKey keys[] = {{"HighLevel Rights", "Default"},
                                   {"HighLevel Rights", key.empty() ? "Default" : key.c_str()}};
        auto values = FileMgrReadKeys(keys);
        // The first lookup may have found another user's key, so its result is replaced even when
        // this one finds nothing; Default then applies.
        if (HasLetterTrail(name)) values[1] = FileMgrReadGbkKey("HighLevel Rights", name);
        // Only an absent user key falls back to Default; one that is present but empty gives 0.
        const std::string text = (values[1] ? *values[1] : values[0].value_or("")).substr(0, 127);
        if (text.empty()) return 0;
        return VR_strtoint64def(text.c_str(), 0);
    } catch (...) {
        return 0;
    }
}

bool VRQ_CheckHighLevelSecurity(const char* user, uint64_t mask) {
    return (static_cast<uint64_t>(VRQ_GetHighLevelSecurity(user)) & mask) != 0;
}

bool VRQ_CheckEngine(const char* user, const char* section) {
    if (VRQ_CheckSysRight(user)) return true;
    try {
        if (section == nullptr) return false;
        const FileMgrKey keys[] = {{section, "EnginePermit"}, {section, "EnginePermitUser"}};
        const auto values = FileMgrReadKeys(keys);
        // A non-zero value opens the engine to every user, an empty or null name included.
        if (FileMgrIntValue(values[0], 0) != 0) return true;
        return NameInList(values[1].value_or(""), TextOf(user));
    } catch (...) {
        return false;
    }
}

bool VRQ_CheckClassSecurity(const char* user, const char* className) {
    if (VRQ_CheckSysRight(user)) return true;
    try {
        const std::string name(TextOf(className));
        const std::string classSection = "Class:" + name;
        const FileMgrKey keys[] = {{"Class Config", "DefaultPermit"}, {classSection.c_str(), "Permit"}};
        const auto values = FileMgrReadKeys(keys);
        // This list holds class names, so a class in it is open to every user; "Permit" below
        // holds user names.
        if (NameInList(FileMgrTrimmed(values[0]), name)) return true;
        if (NameInList(FileMgrTrimmed(values[1]), TextOf(user))) return true;
        WriteToLogText("CheckClassSecurity not pass,user:" + std::string(TextOf(user)) + " ClassName:" + name);
    } catch (...) {
    }
    return false;
}
