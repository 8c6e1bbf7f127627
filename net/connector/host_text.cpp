/*
 * Checks host texts and makes the error for a refused one.
 */
#include "net/connector/host_text.h"

#include <string>

namespace {

class HostTextCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "host name"; }
    std::string message(int) const override { return "host name holds a line break or a NUL"; }
};

}  // namespace

// The explicit length 3 keeps the NUL in the set. An empty text passes, as begin_chain needs when
// no proxy is set.
bool IsHostText(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

boost::system::error_code make_host_text_error() {
    static const HostTextCategory category;
    return boost::system::error_code(1, category);
}
