// Error category of the framing errors, "vrnet".
#pragma once

#include <boost/system/error_code.hpp>

enum class vrnet_errc {
    invalid_head = 0,      // "invalid head."
    invalid_packet = 1,    // "invalid packet"
    packet_too_large = 2,  // "packet too large."
    handler_failed = 3,    // an exception inside a completion handler
};

const boost::system::error_category& vrnet_category();

boost::system::error_code make_vrnet_error(vrnet_errc code);
