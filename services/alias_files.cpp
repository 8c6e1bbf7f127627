/*
 * Loads and saves whole files named by an alias and a name, after asking the file sandbox for
 * permission. Each call goes through Admit, which turns the sandbox's answer into an owned real
 * path or null, and only a non-null path reaches the text file functions. The C++ pair works on
 * std::string, while the C pair works on raw buffers and turns exceptions into false.
 */
#include "services/alias_files.h"

#include <cstring>
#include <memory>

#include "runtime/alloc.h"
#include "services/file_sandbox.h"
#include "text/text_files.h"

namespace {

struct FreeText {
    void operator()(char* p) const { VRQ_Free(p); }
};
using RealPathBuffer = std::unique_ptr<char, FreeText>;

// The real path the sandbox admits for mode (0 read, 1 write), or null.
RealPathBuffer Admit(VRQ_State* L, const char* alias, const char* name, int mode) {
    char* real = nullptr;
    const int answer = VRQ_FileSandBox(&real, nullptr, mode, L, alias, name, 0);
    // Ownership is taken before the answer is examined, so a path that came with a refusal is
    // freed as well.
    RealPathBuffer path(real);
    if (answer != 1) path.reset();  // a refusal that still handed out a path
    return path;
}

}  // namespace

bool StrLoadFromAliasFile(VRQ_State* L, const char* alias, const char* name, std::string& out, bool b) {
    const RealPathBuffer path = Admit(L, alias, name, 0);
    // A null path ends the expression here, so a refusal leaves out untouched.
    return path && StrLoadFromFile(path.get(), out, b);
}

bool StrSaveToAliasFile(VRQ_State* L, const char* alias, const char* name, const std::string& s, bool b) {
    const RealPathBuffer path = Admit(L, alias, name, 1);
    return path && StrSaveToFile(path.get(), s, b);
}

extern "C" {

bool VRQ_LoadFromAliasFile(VRQ_State* L, const char* alias, const char* name, char*& data, unsigned long& size,
                           bool b) {
    // No exception may cross the C boundary, so even a failed string allocation becomes false.
    try {
        std::string bytes;
        if (!StrLoadFromAliasFile(L, alias, name, bytes, b)) return false;
        char* copy = VRQ_StrdupEx(bytes.data(), bytes.size());
        if (!copy) return false;
        data = copy;
        size = bytes.size();
        return true;
    } catch (...) {
        return false;
    }
}

bool VRQ_SaveToAliasFile(VRQ_State* L, const char* alias, const char* name, const char* data, unsigned long size,
                         bool b) {
    try {
        // Admit is called directly so that the caller's bytes go to the writer without first being
        // copied into a std::string.
        const RealPathBuffer path = Admit(L, alias, name, 1);
        return path && DataPtrSaveToFile(path.get(), data, size, b);
    } catch (...) {
        return false;
    }
}

}  // extern "C"
