// What a login request's reply says, for the synchronous and the
// asynchronous login alike.
#pragma once

#include <cstdint>
#include <string>

#include "net/client_result.h"

struct LoginOutcome {
    // 0: the server accepted the login. Otherwise the last error to record:
    // the request's code with "login error." when the connection failed
    // before the reply, -4 "can't decode value" for a reply that is no
    // login reply, or the server's error number and message (UTF-8).
    int32_t code = 0;
    std::string message;
    // The server's text for the user (UTF-8) when accepted; a reply without
    // one counts as an empty one.
    std::string user_config;
};

LoginOutcome ReadLoginReply(const Result& reply);
