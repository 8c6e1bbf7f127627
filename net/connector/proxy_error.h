// Error categories of a connect through a proxy: "proxy" for the status
// code a proxy refused the tunnel with, "proxy reply" for an answer this
// side will not read.
#pragma once

#include <boost/system/error_code.hpp>

// "proxy": 401 "Unauthorized", 407 "Proxy Authentication Required", any
// other code "Proxy error".
const boost::system::error_category& vrnet_proxy_category();

enum class proxy_reply_errc {
    header_too_large = 1,  // "proxy reply header too large"
};

const boost::system::error_category& proxy_reply_category();

boost::system::error_code make_proxy_error(int status_code);
boost::system::error_code make_proxy_reply_error(proxy_reply_errc code);
