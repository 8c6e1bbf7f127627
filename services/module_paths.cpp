/*
 * Answers where the module and its configuration homes lie. Each query loads its hook afresh and
 * lets it answer when set, falling back to class VRQ otherwise.
 */
#include "services/module_paths.h"

#include <atomic>

#include "services/vrq.h"

namespace {

std::atomic<const char* (*)()> g_modulePath{nullptr};
std::atomic<const char* (*)(int)> g_userConfigHome{nullptr};

}  // namespace

const char* VR_ModulePath() {
    if (const auto hook = g_modulePath.load(std::memory_order_acquire)) return hook();
    return VRQ::get_modulepath();
}

const char* VR_GetUserConfigHome(int kind) {
    if (const auto hook = g_userConfigHome.load(std::memory_order_acquire)) return hook(kind);
    return VRQ::GetConfigHome(kind);
}

// The pointers are swapped one at a time, so a concurrent caller may meet one new hook and one
// old.
ModulePathHooks SetModulePathHooks(ModulePathHooks hooks) {
    ModulePathHooks previous;
    previous.modulePath = g_modulePath.exchange(hooks.modulePath, std::memory_order_acq_rel);
    previous.userConfigHome = g_userConfigHome.exchange(hooks.userConfigHome, std::memory_order_acq_rel);
    return previous;
}
