// VRClientConfig: the connection settings of a client. Every connection
// keeps its own copy, taken when it is created.
#pragma once

#include <cstdint>
#include <string>

struct VRClientConfig {
    int32_t port = 443;
    std::string host = "127.0.0.1";
    std::string user;
    // Already decoded: constructors turn "_ENCODE_" texts into the password.
    std::string password;
    std::string home = ".";
    // Empty: connect directly.
    std::string proxy_host;
    int32_t proxy_port = 0;
    // Not empty: the CONNECT request carries Basic authorisation.
    std::string proxy_user;
    std::string proxy_password;
    // Not empty: the client speaks HTTP push/pull instead of TCP.
    std::string http_url;
    std::string http_remote;
    // Seconds between heartbeats; 0 sends none.
    int32_t heartbeat = 0;
};
