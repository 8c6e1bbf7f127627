// Format settings for a state whose host writes text in another code page:
// one record per thread, filled for the code page it was last asked for.
#include <memory>

#include "runtime/lobject.h"
#include "runtime/vrqv2g.h"
#include "text/format_settings.h"

namespace {

// Owned by the thread and freed when it ends.
thread_local std::unique_ptr<TFormatSettings> ThreadFormatSet;
thread_local std::uint32_t ThreadLocalPage = 0;

}  // namespace

const TFormatSettings* VRQ_GetGFormat(VRQ_State* L) {
    if (!L || !L->callback) return &GlobalFormatSet;
    const std::int64_t cp = L->callback(L, VRQ_CB_CODEPAGE, nullptr, nullptr);
    const auto page = static_cast<std::uint32_t>(cp);
    if (page == 0xFFFFFFFFu) return &GlobalFormatSet;
    if (ThreadFormatSet && ThreadLocalPage == page) return ThreadFormatSet.get();
    if (!ThreadFormatSet) ThreadFormatSet = std::make_unique<TFormatSettings>();
    ThreadLocalPage = page;
    GetFormatSettingsN(vrqv2g::LocaleNameFromCodePage(static_cast<int>(page)), *ThreadFormatSet);
    return ThreadFormatSet.get();
}
