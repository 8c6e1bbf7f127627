// Administration commands and background runs: admin sends a command text
// and returns the server's text; list_bgrun lists the runs started with
// bgrun and stop_bgrun stops one by its handle. All three connect and log
// in on demand, and wait like every synchronous request.
#include <chrono>
#include <climits>
#include <future>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "client/requests/admin_request.h"
#include "client/client.h"
#include "client/convert/py_dates.h"
#include "client/convert/py_text.h"
#include "client/http/push_bounds.h"
#include "client/python_detach.h"
#include "client/requests/reply_text.h"
#include "net/client_messages.h"
#include "runtime/alloc.h"
#include "runtime/guards.h"

namespace py = pybind11;

namespace {

constexpr int kListBackgroundType = 770;
constexpr int kStopBackgroundType = 771;
// How long stop_bgrun waits for its answer, in milliseconds.
constexpr int kStopWait = 5000;

constexpr const char* kAdminNotLoggedIn = "not login.";
constexpr const char* kListNotLoggedIn = "-ERROR: not login!";

}  // namespace

void CheckAdminCommand(const std::string& command) {
    if (command.find('\0') != std::string::npos) throw py::value_error("command contains a NUL character.");
}

py::str Client::admin(const std::string& command) {
    CheckAdminCommand(command);
    const int logged_in = CheckLogined(1);
    RaiseIfInterrupted();
    if (!logged_in) return py::str(kAdminNotLoggedIn);
    const std::string text = util::UTF8ToGBK(command);
    int vid = 0;
    PushBounds bounds(0, true);
    // The terminating NUL goes along.
    std::future<Result> reply = send_impl(kAdminType, text.c_str(), text.size() + 1, nullptr, &vid, ResultCallback());
    Result result;
    // A lost connection leaves the reply empty, and so the text.
    await_reply(reply, vid, 0, &result, AfterReply::keep, &bounds);
    return GbkReplyText(result.data);
}

py::list Client::list_bgrun() {
    const int logged_in = CheckLogined(1);
    RaiseIfInterrupted();
    py::list runs;
    if (!logged_in) {
        runs.append(kListNotLoggedIn);
        return runs;
    }
    int vid = 0;
    PushBounds bounds(0, true);
    std::future<Result> reply = send_zip_impl(kListBackgroundType, nullptr, 0, nullptr, &vid, ResultCallback());
    Result result;
    await_reply(reply, vid, 0, &result, AfterReply::keep, &bounds);

    int errorno = 0;
    char* errormsg = nullptr;
    GuardFreePtr free_message(reinterpret_cast<void**>(&errormsg));
    int count = 0;
    std::vector<double> handles;
    std::vector<std::string> names;
    std::vector<int> submitted;
    std::vector<int> elapsed;
    const bool decoded =
        result.data.size() <= static_cast<size_t>(INT_MAX) &&
        c_vrqDecodeProtocolListRunningBackgroundFuncReturn(result.data.data(), static_cast<int>(result.data.size()),
                                                           &errorno, &errormsg, &count, &handles, &names,
                                                           &submitted, &elapsed);
    // An error envelope carries no lists: its message counts, not the
    // missing rows.
    if (errorno != 0) {
        runs.append(py::str("-ERROR:") + GbkReplyText(errormsg != nullptr ? errormsg : ""));
        return runs;
    }
    if (!decoded) return runs;
    runs.append("+OK");
    for (size_t i = 0; i < handles.size(); ++i) {
        py::list run;
        run.append(handles[i]);
        run.append(GbkReplyText(names[i]));
        run.append(util::FromTimePoint(util::TimePoint(std::chrono::seconds(submitted[i]))));
        run.append(elapsed[i]);
        runs.append(std::move(run));
    }
    return runs;
}

int Client::stop_bgrun(double handle) {
    const int logged_in = CheckLogined(1);
    RaiseIfInterrupted();
    if (!logged_in) return 0;
    TStream* body = c_vrqEncodeProtocolStopRunningBackgroundFunc(handle);
    if (body == nullptr) return 0;
    int vid = 0;
    PushBounds bounds(kStopWait, true);
    std::future<Result> reply;
    {
        GuardVRQStream free_body(body);
        reply = send_impl(kStopBackgroundType, body->data, static_cast<size_t>(body->size), nullptr, &vid,
                          ResultCallback());
    }
    Result result;
    if (await_reply(reply, vid, kStopWait, &result, AfterReply::keep, &bounds) != ReplyEnd::replied) return 0;
    // Only the server's own "errorno" 0 says the run was stopped.
    if (result.error != 0 || result.state != kResultNormal) return 0;
    int errorno = 0;
    char* errormsg = nullptr;
    if (result.data.size() > static_cast<size_t>(INT_MAX) ||
        !c_vrqDecodeProtocolReturnError(result.data.data(), static_cast<int>(result.data.size()), &errorno,
                                        &errormsg))
        return 0;
    VRQ_Free(errormsg);
    return errorno == 0 ? 1 : 0;
}
