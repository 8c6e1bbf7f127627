// The arguments of exec as plain values, and the run request built from
// them. Reading the arguments needs an attached thread state (dates and
// numbers come from Python objects); building the request from them touches
// no Python object, so a synchronous exec builds, sends and waits in one
// stretch detached from the interpreter. The request table is written
// straight into its stream; only one the stream writer refuses is built on
// the calling thread's value state (VRQ_GetGlobalL), for the writer to
// refuse and report, and released there.
#pragma once

#include <optional>
#include <string>

#include "client/requests/run_request.h"

struct ExecArgs {
    std::string code;        // the program text, UTF-8
    std::string event_name;  // the service, GBK; empty for none
    int bgrun = 0;
    std::string stock;  // UTF-8; empty: not sent
    std::string cycle;  // UTF-8; empty: not sent
    // Day numbers; empty: not sent.
    std::optional<double> time;
    std::optional<double> rateday;
    std::optional<double> viewpoint;
    // Empty: not sent.
    std::optional<int> rate;
    std::optional<int> precision;
    std::optional<int> reportmode;
    std::optional<int> emptymode;
    int nday = 0;  // 0: not sent
    std::string resultname;  // UTF-8; sent with a background run
};

// The run request of exec: the program text and its system parameters in
// the order the server reads them, serialised (the bytes the stream writer
// makes of that table). Refused (kNotEncodedMessage) where the stream writer
// refuses the table. Any thread, attached or not.
RunRequest BuildExecRequest(const ExecArgs& args);
