#include "client/login_reply.h"

#include <limits>

#include "client/convert/py_text.h"
#include "client/results/result_value.h"
#include "net/client_messages.h"
#include "runtime/guards.h"

LoginOutcome ReadLoginReply(const Result& reply) {
    if (reply.error != 0) return {reply.error, "login error.", {}};
    // The decoder takes an int length; a reply longer than that is no login
    // reply.
    if (reply.data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {kUndecodableReply, kUndecodableReplyMessage, {}};
    int errorno = 0;
    char* errormsg = nullptr;
    char* usercfg = nullptr;
    const int decoded = c_vrqDecodeProtocolLoginReturnEx(reply.data.data(), static_cast<int>(reply.data.size()),
                                                         &errorno, &errormsg, &usercfg);
    // Freed whether or not the reply decoded.
    GuardFree free_message(errormsg);
    GuardFree free_usercfg(usercfg);
    if (!decoded) return {kUndecodableReply, kUndecodableReplyMessage, {}};
    if (errorno != 0) return {errorno, util::to_utf8(errormsg != nullptr ? errormsg : ""), {}};
    return {0, {}, util::to_utf8(usercfg != nullptr ? usercfg : "")};
}
