/*
 * Turns the framing error numbers into boost error codes with fixed texts, through one category
 * object shared by the whole process.
 */
#include "net/vrnet_error.h"

#include <string>

namespace {

class VrnetCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "vrnet"; }
    // Every code is a failure, 0 ("invalid head.") included.
    bool failed(int) const noexcept override { return true; }
    std::string message(int code) const override {
        switch (code) {
            case 0: return "invalid head.";
            case 1: return "invalid packet";
            case 2: return "packet too large.";
            // handler_failed (3) has no text of its own and reads "error.", like any unknown
            // number.
            default: return "error.";
        }
    }
};

}  // namespace

const boost::system::error_category& vrnet_category() {
    // Boost tells categories without an id apart by address, so codes compare equal only while
    // they share this one instance.
    static const VrnetCategory instance;
    return instance;
}

boost::system::error_code make_vrnet_error(vrnet_errc code) {
    return boost::system::error_code(static_cast<int>(code), vrnet_category());
}
