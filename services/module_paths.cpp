#include "services/module_paths.h"

#include <dlfcn.h>

#include <atomic>
#include <string>

namespace {

std::atomic<const char* (*)()> g_modulePath{nullptr};
std::atomic<const char* (*)(int)> g_userConfigHome{nullptr};

std::string FindOwnDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&VR_ModulePath), &info) == 0 || !info.dli_fname) return "./";
    const std::string file = info.dli_fname;
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

const std::string& OwnDirectory() {
    static const std::string dir = []() -> std::string {
        try {
            return FindOwnDirectory();
        } catch (...) {
            return "./";
        }
    }();
    return dir;
}

}  // namespace

const char* VR_ModulePath() {
    if (const auto hook = g_modulePath.load(std::memory_order_acquire)) return hook();
    return OwnDirectory().c_str();
}

const char* VR_GetUserConfigHome(int kind) {
    if (const auto hook = g_userConfigHome.load(std::memory_order_acquire)) return hook(kind);
    return VR_ModulePath();
}

ModulePathHooks SetModulePathHooks(ModulePathHooks hooks) {
    ModulePathHooks previous;
    previous.modulePath = g_modulePath.exchange(hooks.modulePath, std::memory_order_acq_rel);
    previous.userConfigHome = g_userConfigHome.exchange(hooks.userConfigHome, std::memory_order_acq_rel);
    return previous;
}
