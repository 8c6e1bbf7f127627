#include "services/file_sandbox.h"

#include <atomic>

#include "services/sandbox_alias.h"

namespace {

std::atomic<FileSandBoxFn> g_hook{nullptr};

}  // namespace

int VRQ_FileSandBox(char** realPath, void* second, int mode, VRQ_State* L, const char* alias,
                    const char* fileName, i64 last) {
    const FileSandBoxFn hook = g_hook.load(std::memory_order_acquire);
    if (!hook) return FileDummyCString(realPath, second, mode != 1, L, alias, fileName, last);
    try {
        return hook(realPath, second, mode, L, alias, fileName, last);
    } catch (...) {
        return 0;
    }
}

FileSandBoxFn SetFileSandBoxHook(FileSandBoxFn fn) { return g_hook.exchange(fn, std::memory_order_acq_rel); }
