#include "runtime/iconv_converter.h"

#include <cerrno>
#include <strings.h>
#include <utility>

#include "runtime/libc_calls.h"

namespace vrqv2g {

bool TargetSkipsInvalid(std::string_view toCode) noexcept {
    // Options follow the charset after "//", separated by "//" or ",".
    const std::size_t options = toCode.find("//");
    if (options == std::string_view::npos) return false;
    constexpr std::string_view kIgnore = "IGNORE";
    for (std::size_t i = options + 2; i + kIgnore.size() <= toCode.size(); ++i) {
        if (strncasecmp(toCode.data() + i, kIgnore.data(), kIgnore.size()) == 0) return true;
    }
    return false;
}

IconvConverter::IconvConverter(IconvConverter&& other) noexcept
    : cd_(std::exchange(other.cd_, invalid())), ignore_(std::exchange(other.ignore_, false)) {}

IconvConverter& IconvConverter::operator=(IconvConverter&& other) noexcept {
    if (this != &other) {
        Close();
        cd_ = std::exchange(other.cd_, invalid());
        ignore_ = std::exchange(other.ignore_, false);
    }
    return *this;
}

bool IconvConverter::Open(const char* toCode, const char* fromCode) noexcept {
    Close();
    if (toCode == nullptr || fromCode == nullptr) return false;
    cd_ = OpenConverter(toCode, fromCode);
    if (cd_ == invalid()) return false;
    ignore_ = TargetSkipsInvalid(toCode);
    return true;
}

void IconvConverter::Close() noexcept {
    if (cd_ != invalid()) CloseConverter(cd_);
    cd_ = invalid();
    ignore_ = false;
}

bool IconvConverter::Convert(const void* in, std::size_t inBytes, void* out, std::size_t room,
                             std::size_t* written) noexcept {
    Output sink{static_cast<char*>(out), room, nullptr, nullptr};
    return Run(in, inBytes, sink, written);
}

bool IconvConverter::Run(const void* in, std::size_t inBytes, Output& out, std::size_t* written) {
    if (written) *written = 0;
    if (!IsOpen()) return false;
    // Back to the initial shift state, whatever the last text left behind.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);

    char* src = const_cast<char*>(static_cast<const char*>(in));
    std::size_t srcLeft = inBytes;
    char* dst = out.data;
    std::size_t dstLeft = out.room;
    // Room exhausted: a growing output is enlarged and the run goes on
    // where it stopped (the converter keeps its state across the calls); a
    // fixed one fails.
    const auto grow = [&] {
        const std::size_t used = static_cast<std::size_t>(dst - out.data);
        if (out.grow == nullptr || !out.grow(out.owner, out)) return false;
        dst = out.data + used;
        dstLeft = out.room - used;
        return true;
    };

    while (srcLeft > 0) {
        char* const before = src;
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            if (!grow()) return false;
            continue;
        }
        // Only a skipped character may end in an error and still succeed: a
        // truncated tail (EINVAL) always fails, and so does a skip report
        // that leaves input behind without having made progress.
        if (errno != EILSEQ || !ignore_) return false;
        if (srcLeft == 0) break;
        if (src == before) return false;
    }
    // Stateful targets end with the sequence that returns to the initial
    // state; stateless ones write nothing here.
    while (iconv(cd_, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
        if (errno != E2BIG || !grow()) return false;
    }
    if (written) *written = static_cast<std::size_t>(dst - out.data);
    return true;
}

}  // namespace vrqv2g
