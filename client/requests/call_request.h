// The request of a call, built in two steps: the plan (the keywords read,
// the generated program, the service and whatever refuses the request),
// then the request value with the positional arguments, serialised. A caller
// may look at the login between the steps; Client::call_impl takes both at
// once. The keywords and the texts are described at Client::call.
//
// Both steps need an attached thread state.
#pragma once

#include <optional>
#include <string>

// Which keywords a call reads, and how.
enum class CallForm {
    request,  // Client.call and its kin: "viewpoint" as any time, "timeout" and "bgrun" read
    batch,    // Batch.call: "viewpoint" a datetime, date or time only; "timeout" and "bgrun" not read
};

// The keywords of a call as read, in the order they are read. Texts are GBK.
struct CallKeywords {
    std::string settings;  // the SetSysParam statements, without separators
    std::string cycle;
    // The day numbers written into the settings.
    std::optional<double> time;
    std::optional<double> rateday;
    std::optional<double> viewpoint;
    std::string declarations;
    std::string service;
    int timeout = 0;
    int bgrun = 0;
    bool debug = false;
    std::optional<std::string> stock;
    std::optional<int> nday;
};

struct CallPlan {
    std::string gbk_name;
    CallKeywords kw;
    std::string program;     // GBK
    std::string event_name;  // the service, or the client's default service (GBK)
    // A name or text that would change the program or the request, or the
    // refusal the caller found first; null when the request may be built.
    const char* refusal = nullptr;
};
