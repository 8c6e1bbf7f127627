/*
 * Routes a sandbox question, narrow or UTF-16, to whichever answers for that form: its own atomic
 * hook slot when filled, else the built-in sandbox.
 */
#include "services/file_sandbox.h"

#include <atomic>

#include "services/sandbox_alias.h"

namespace {

std::atomic<FileSandBoxFn> g_sandboxHook{nullptr};
std::atomic<FileSandBoxWFn> g_hookW{nullptr};

// The hook's answer when one is set, else the sandbox's.
template <class Hook, class Char, class Sandbox>
int Answer(const std::atomic<Hook>& slot, Sandbox sandbox, Char** realPath, void* second, int mode, VRQ_State* L,
           const Char* alias, const Char* fileName, i64 last) {
    // Loaded once, so the null test and the call use the same pointer even if another thread swaps
    // the hook.
    const Hook hook = slot.load(std::memory_order_acquire);
    // The sandbox receives true for every mode but 1; the hook gets mode unchanged.
    if (!hook) return sandbox(realPath, second, mode != 1, L, alias, fileName, last);
    try {
        return hook(realPath, second, mode, L, alias, fileName, last);
    } catch (...) {
        // Only 1 admits, so a hook that throws refuses the file.
        return 0;
    }
}

}  // namespace

int VRQ_FileSandBox(char** realPath, void* second, int mode, VRQ_State* L, const char* alias,
                    const char* fileName, i64 last) {
    return Answer(g_sandboxHook, FileDummyCString, realPath, second, mode, L, alias, fileName, last);
}

int VRQ_FileSandBoxW(char16_t** realPath, void* second, int mode, VRQ_State* L, const char16_t* alias,
                     const char16_t* fileName, i64 last) {
    return Answer(g_hookW, FileDummyCStringW, realPath, second, mode, L, alias, fileName, last);
}

FileSandBoxFn SetFileSandBoxHook(FileSandBoxFn fn) { return g_sandboxHook.exchange(fn, std::memory_order_acq_rel); }
FileSandBoxWFn SetFileSandBoxWHook(FileSandBoxWFn fn) { return g_hookW.exchange(fn, std::memory_order_acq_rel); }
