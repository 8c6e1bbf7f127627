/*
 * Supplies two error categories and the functions that pair a code with one of them. A category
 * turns its number into text only when message is called, so a code carries just the number and a
 * reference to its category.
 */
#include "net/connector/proxy_error.h"

#include <string>

namespace {

class ProxyCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "proxy"; }
    std::string message(int code) const override {
        switch (code) {
            case 401: return "Unauthorized";
            case 407: return "Proxy Authentication Required";
            default: return "Proxy error";
        }
    }
};

// Kept apart from the proxy's status codes, so that 1 here cannot be mistaken for a status of 1.
class ProxyReplyCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "proxy reply"; }
    std::string message(int code) const override {
        return code == static_cast<int>(proxy_reply_errc::header_too_large) ? "proxy reply header too large"
                                                                             : "proxy reply error";
    }
};

}  // namespace

const boost::system::error_category& vrnet_proxy_category() {
    // Error categories compare by address, so every code must refer to this one instance, built on
    // first use.
    static const ProxyCategory instance;
    return instance;
}

const boost::system::error_category& proxy_reply_category() {
    static const ProxyReplyCategory instance;
    return instance;
}

boost::system::error_code make_proxy_error(int status_code) {
    return boost::system::error_code(status_code, vrnet_proxy_category());
}

boost::system::error_code make_proxy_reply_error(proxy_reply_errc code) {
    return boost::system::error_code(static_cast<int>(code), proxy_reply_category());
}
