#include "services/cgi/fastcgi_binding.h"

#include <dlfcn.h>

#include <mutex>

namespace cgi {

namespace {

FastCgiBinding Bind() {
    FastCgiBinding b;
    // The versioned name first: a host links against the library's soname.
    for (const char* name : {"libfcgi.so.0", "libfcgi.so"}) {
        b.handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (b.handle) break;
    }
    if (!b.handle) return b;
    auto look = [&](const char* symbol) { return dlsym(b.handle, symbol); };
    b.accept = reinterpret_cast<decltype(b.accept)>(look("FCGI_Accept"));
    b.streams = static_cast<FastCgiFile*>(look("_fcgi_sF"));
    b.fread = reinterpret_cast<decltype(b.fread)>(look("FCGI_fread"));
    b.fwrite = reinterpret_cast<decltype(b.fwrite)>(look("FCGI_fwrite"));
    b.is_cgi = reinterpret_cast<decltype(b.is_cgi)>(look("FCGX_IsCGI"));
    b.fseek = reinterpret_cast<decltype(b.fseek)>(look("FCGI_fseek"));
    return b;
}

// Bound while the module loads, so a host that loaded the library first is
// seen whatever it does later.
[[maybe_unused]] const bool bound_at_load = (FastCgi(), true);

}  // namespace

const FastCgiBinding& FastCgi() {
    static std::once_flag once;
    static FastCgiBinding binding;
    std::call_once(once, [] { binding = Bind(); });
    return binding;
}

}  // namespace cgi
