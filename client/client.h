// Client: one session with a VRQ server, behind the Python class Client.
// It works in TCP mode (a connection over TCP, directly or through an HTTP
// proxy) or, when http_url is set, in HTTP push/pull mode; the mode is fixed
// at construction. No connection is made by the constructors. It ends with
// its Python object, dropped or collected with a reference cycle that runs
// through its callback (see visit_references); either way ~Client closes
// the connection and joins the worker of the server's requests.
#pragma once

#include <pybind11/pybind11.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <future>

#include "client/initialised_only.h"
#include "client/login_under_way.h"
#include "client/requests/call_request.h"
#include "client/requests/run_request.h"
#include "net/client_result.h"
#include "net/exclusive_turn.h"
#include "net/reply_slot.h"
#include "net/vr_client_config.h"
#include "runtime/fork_safe_mutex.h"
#include "runtime/vrq_api.h"

class PyClient;
class AsyncOp;
class AsyncExec;
class AsyncReplyOp;
class Awaitable;
class HttpContext;
class PushBounds;
class VRClientConnection;
class ServerRequests;
class VRResultValue;
class VRQ_Protocol;
struct TObject;
struct VRQ_State;
struct ExecArgs;

class VRQ_LOCAL Client : public VRClientConfig {
public:
    // TCP mode, direct or through a proxy. The password may be "_ENCODE_"
    // text; the proxy password is stored as given. The heartbeat stays 0.
    // Every constructor refuses a port outside 1..65535 and a proxy port
    // outside 0..65535 with std::invalid_argument naming the argument (or
    // the INI key): the connector would wrap them.
    Client(const std::string& user, const std::string& password, const std::string& host, int32_t port);
    Client(const std::string& user, const std::string& password, const std::string& host, int32_t port,
           const std::string& proxy_host, int32_t proxy_port);
    Client(const std::string& user, const std::string& password, const std::string& host, int32_t port,
           const std::string& proxy_host, int32_t proxy_port, const std::string& proxy_user,
           const std::string& proxy_password);
    // HTTP mode. A scheme "remote+http" (or "+https") names the remote: the
    // text before '+', lower-cased, and the URL after it. An invalid URL
    // throws std::invalid_argument, whose text never quotes the URL.
    Client(const std::string& url, const std::string& user, const std::string& password,
           const std::string& proxy_host, int32_t proxy_port, const std::string& proxy_user,
           const std::string& proxy_password);
    // Every setting from an INI file (client/client_ini.h); the only form
    // with a heartbeat.
    explicit Client(const std::string& ini_path);
    // Closes the connection (no logout) and detaches the operations.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // One execute request (exec, call, query and their asynchronous forms).
    struct Context {
        int32_t vid = 0;    // written by the send; 0 until then
        int32_t bgrun = 0;  // nonzero: a background run
        int32_t timeout = 0;  // milliseconds; 0: no limit
        VRQ_State* state = nullptr;  // the calling thread's state
        std::shared_ptr<VRResultValue> result;  // the result being filled
        // A synchronous request's reply: empty until it is sent. A request
        // with a callback makes none; `sent` says it went.
        std::shared_ptr<ReplySlot> reply;
        bool sent = false;
        // Set by a synchronous request: send_run keeps the built request
        // here instead of sending it, and finish_request sends it in the
        // same detached stretch in which it waits for the reply.
        bool send_later = false;
        std::optional<RunRequest> unsent;
        // Set instead of unsent by a synchronous request whose build needs
        // no Python: finish_request builds it in that detached stretch too.
        // It must touch no Python object.
        std::function<RunRequest()> build_later;
        // How the request went: whether the connection forgets its reply.
        AfterReply after = AfterReply::keep;
    };

    bool http_mode() const { return !http_url.empty(); }

    // Connected and logged in on return: 1, else 0 with the reason in the
    // last error. Called with the thread detached from Python.
    int CheckLogined(int reconnect);
    // CheckLogined of HTTP mode (client/http/http_login.cpp): reuses the
    // session while it lives, else begins a new one and logs in on it,
    // whatever the flag says. A logout after `began` (LoginUnderWay::logouts,
    // noted when the login was asked for) ends the login.
    int HttpCheckLogined(int reconnect, std::uint64_t began);
    // Ends the HTTP session, telling the server, and drops it.
    void http_close();
    // CheckLogined(1) with the thread detached.
    int login();
    // The asynchronous login (client/async/async_login.h): never blocks; the
    // awaitable gives 1 when logged in, else 0.
    Awaitable* async_login();
    // Logs out at once, as logout() does; the awaitable is ready with 0.
    Awaitable* async_logout();

    // Send primitives of every request: the compressed or plain body under a
    // fresh request id (written to *id_out), with an optional callback.
    // AfterReply::forget: the connection sends the forget packet after the
    // reply itself, and the caller must not remove the id.
    std::future<Result> send_zip_impl(int type, const void* data, size_t length, const char* event_name,
                                      int* id_out, ResultCallback callback, AfterReply after = AfterReply::keep);
    std::future<Result> send_impl(int type, const void* data, size_t length, const char* event_name, int* id_out,
                                  ResultCallback callback);
    // send_zip_impl for a request whose reply only its callback takes: no
    // future is made. The request id, or 0 when it was not sent (the
    // callback has heard of the failure then).
    int post_zip_impl(int type, const void* data, size_t length, const char* event_name, ResultCallback callback,
                      AfterReply after);
    // Tells the server to forget a request id.
    void remove_vid(int vid);
    // Completes the local waiter as cancelled and asks the server to cancel.
    void cancel_vid(int vid);
    // cancel_vid for a request whose time limit of `timeout` ms has passed.
    // When the connection has been inside one incoming packet for at least
    // that long (a server stalled in mid-packet), it is closed as well: every
    // waiter ends with error 1 and the next request reconnects.
    void expire_vid(int vid, int timeout);
    // Fills the result from the reply; always 1. Static: completions that
    // run after their Client has gone still decode. A signal handler's
    // exception raised while a large envelope is read leaves the reply as
    // it was (VRResultValue::FillFromReply), to be read again.
    static int decode_result(int bgrun, VRResultValue* result, VRQ_State* state, Result& reply);
    // Sends a complete packet as it stands; 0 on success.
    int post_send_impl(const std::string& packet);

    // exec: runs VRQ code on the server and waits for the result.
    std::shared_ptr<VRResultValue> exec(const std::string& code, const std::string& service, int timeout, int bgrun,
                                        const std::string& stock, const std::string& cycle,
                                        const pybind11::object& time, const pybind11::object& rate,
                                        const pybind11::object& rateday, int nday,
                                        const pybind11::object& precision, const pybind11::object& reportmode,
                                        const pybind11::object& emptymode, const pybind11::object& viewpoint,
                                        const std::string& resultname);
    // Builds and sends an execute request into the context (the reply future
    // stays empty when the request is refused). Needs an attached thread.
    void exec_impl(Context& context, const std::string& code, const std::string& service, int timeout, int bgrun,
                   const std::string& stock, const std::string& cycle, const pybind11::object& time,
                   const pybind11::object& rate, const pybind11::object& rateday, int nday,
                   const pybind11::object& precision, const pybind11::object& reportmode,
                   const pybind11::object& emptymode, const pybind11::object& viewpoint,
                   const std::string& resultname, ResultCallback callback);

    // The request exec_impl sends, built and serialised: refused for a text
    // or date the request would change (client/requests/request_checks.h)
    // and for a background run without a result name. A rate of None writes
    // no "bRate". Needs an attached thread; reads the arguments attached
    // and builds detached.
    RunRequest exec_request(const std::string& code, const std::string& service, int bgrun,
                            const std::string& stock, const std::string& cycle, const pybind11::object& time,
                            const pybind11::object& rate, const pybind11::object& rateday, int nday,
                            const pybind11::object& precision, const pybind11::object& reportmode,
                            const pybind11::object& emptymode, const pybind11::object& viewpoint,
                            const std::string& resultname);

    // call: calls the VRQ function `name` with the positional arguments
    // (carried as the system parameter "Paras") and the market keywords
    // (cycle, time, rate, rateday, precision, viewpoint, reportmode,
    // emptymode, cyclefilter set by a generated program; code, service,
    // timeout, bgrun, debug, stock, nday). Other keywords are ignored.
    std::shared_ptr<VRResultValue> call(const std::string& name, const pybind11::args& args,
                                        const pybind11::kwargs& kwargs);
    // Builds and sends a call request into the context. A keyword of the
    // wrong type raises; a name or text that would change the generated
    // program, or a refusal the caller found first (`refusal`), leaves the
    // result refused and the reply future empty. Needs an attached thread.
    void call_impl(Context& context, const std::string& name, const pybind11::tuple& args,
                   const pybind11::dict& kwargs, ResultCallback callback, const char* refusal = nullptr);
    // The two steps of call_impl, for callers that look at the login between
    // them (client/requests/call_request.h). plan_call reads the keywords
    // (a value of the wrong type raises) and generates the program for argc
    // positional arguments; call_request builds the value with the arguments
    // and serialises it, refused ("args type error.") when one does not
    // convert. Both need an attached thread.
    CallPlan plan_call(const std::string& name, std::size_t argc, const pybind11::dict& kwargs, CallForm form,
                       const char* refusal);
    RunRequest call_request(const CallPlan& plan, const pybind11::tuple& args);
    // Prints the generated program ("source:..."), as the keyword "debug"
    // asks, through Python's print.
    static void print_program(const CallPlan& plan);
    // query: the fields of a market table for the stocks between two dates,
    // through a generated function that call runs; a result without error
    // is marked for presentation as a DataFrame dated by its "date" column.
    std::shared_ptr<VRResultValue> query(const pybind11::object& stock, const pybind11::object& cycle,
                                         const pybind11::object& begin_time, const pybind11::object& end_time,
                                         int rate, const pybind11::object& rateday,
                                         const pybind11::object& precision, const pybind11::object& viewpoint,
                                         const std::string& service, int timeout, const pybind11::object& fields,
                                         const pybind11::object& cyclefilter);

    // The asynchronous form of exec: never connects, never waits.
    Awaitable* async_exec(const std::string& code, const std::string& service, int timeout, int bgrun,
                          const std::string& stock, const std::string& cycle, const pybind11::object& time,
                          const pybind11::object& rate, const pybind11::object& rateday, int nday,
                          const pybind11::object& precision, const pybind11::object& reportmode,
                          const pybind11::object& emptymode, const pybind11::object& viewpoint,
                          const std::string& resultname);
    // The asynchronous forms of call and query. async_query reads its time,
    // cycle and field arguments (raising on a wrong type) before it looks at
    // the login.
    Awaitable* async_call(const std::string& name, const pybind11::args& args, const pybind11::kwargs& kwargs);
    Awaitable* async_query(const pybind11::object& stock, const pybind11::object& cycle,
                           const pybind11::object& begin_time, const pybind11::object& end_time, int rate,
                           const pybind11::object& rateday, const pybind11::object& precision,
                           const pybind11::object& viewpoint, const std::string& service, int timeout,
                           const pybind11::object& fields, const pybind11::object& cyclefilter);
    // Gives the awaitable of an execute request its deadline, when the
    // request has a time limit.
    static void set_timeout(Awaitable* awaitable, const boost::shared_ptr<AsyncExec>& op);
    // The table of asynchronous operations, keyed by each operation's
    // address. Adding drops the completed ones that nothing else holds,
    // which nothing could list or cancel any more, whenever the table has
    // doubled since it last did. None waits for the table's lock attached
    // to Python.
    void add_async_op(boost::shared_ptr<AsyncOp> op);
    void remove_async_op(AsyncOp* op);
    // The keys of the pending operations, as capsules that keep their
    // operation alive (so a key is never reused while Python holds it).
    pybind11::list task_list();
    // cancel() of the operation with that key, or 0 when there is none.
    pybind11::int_ task_cancel(void* key);

    // Connection state, 0 or 1. Without a connection: not logged in, closed.
    int32_t is_logined();
    int32_t is_closed();
    // Drops the connection after closing it; sends nothing. A login under
    // way, on any thread, ends without logging in (-1 "logged out.").
    // Returns 0.
    int32_t logout();
    // Closes the connection but keeps it, so the next request reconnects.
    void TEST_disconnect();

    // The requests the server sends on its own: an echo text (type 1025) or
    // a client request (type 1026), as a transport received it (the TCP
    // connection's hooks, the HTTP pull). True when the packet is of either
    // type: it is then copied and handled on this Client's worker (see
    // client/server_requests/server_requests.h); false for any other type.
    // Any thread; never blocks, never calls Python, never throws.
    bool dispatch_server_request(VRQ_Protocol* packet) noexcept;
    // Sets the function that client requests which no registered procedure
    // answers are handed to, as (name, parameters); its return value is the
    // answer. Setting the one already set changes nothing.
    void set_callback(pybind11::function f);
    // Where the server's own requests go; the connections hold it too.
    const std::shared_ptr<ServerRequests>& server_requests() const { return server_requests_; }

    // The cycle collector's part (module/collected_type.h). The fallback
    // callback is the one Python object this Client owns: the desk keeps it
    // for the Client alone, and lets go of it when the Client goes. The
    // values and event loops of the operations in flight stay out: the
    // requests hold them as well, and no caller can reach them before they
    // are handed out. Releasing the callback breaks a cycle through it; the
    // Client then goes as a dropped one does (see ~Client).
    int visit_references(visitproc visit, void* arg) const noexcept;
    void release_references();

    // [code, message] of the last connect or login failure; [0, ""] when
    // there was none. Raises the Python error of a message that is not UTF-8.
    pybind11::list last_error();
    // None reads the default service; anything else (through str()) sets it.
    // Returns the current one. A name that no request could send (longer
    // than the packet header's field in GBK, or holding a NUL) raises
    // ValueError and keeps the current one. Needs an attached thread state.
    std::string default_service(const pybind11::object& service);
    // The service nodes that the login reply lists on its "EventList=" lines.
    pybind11::list server_list();
    // A non-empty address text is refused by later connects; "" clears all.
    void TEST_block_ip(const std::string& ip);

    // admin: sends an administration command (UTF-8) and returns the
    // server's text; "not login." when the login fails. Waits without limit.
    // A NUL in the command raises ValueError and sends nothing.
    pybind11::str admin(const std::string& command);
    // The background runs on the server: ["+OK", [handle, name, submit
    // time, elapsed], ...], ["-ERROR:<message>"] for a server error,
    // ["-ERROR: not login!"] when the login fails, [] for a reply that does
    // not decode.
    pybind11::list list_bgrun();
    // Stops a background run: 1 when the server answered with errorno 0;
    // 0 when it refused, did not answer within 5 s (the request is then
    // cancelled), or the login failed.
    int stop_bgrun(double handle);

    // Stored keys. None of these connects: a client not logged in gets
    // [-1, "not login"]. timeout in milliseconds, 0 for none; an expired
    // wait gives [-3, "timeout"] and cancels the request. A key holding a
    // NUL raises ValueError and sends nothing.
    pybind11::object download_list(int type, int timeout);
    pybind11::object download(int type, const std::string& key, int crc, int timeout);
    pybind11::object upload(int type, const std::string& key, const pybind11::object& data, int timeout);
    pybind11::object remove(int type, const std::string& key, int timeout);
    // Their senders. The reply future is empty when the request could not
    // be encoded (nothing was sent). download_list and download may be
    // called attached or not; upload and remove need an attached thread
    // (they read Python values) and detach around the send.
    std::future<Result> send_download_list(int type, int* id_out, ResultCallback callback);
    std::future<Result> send_download(int type, const std::string& key, int crc, int* id_out,
                                      ResultCallback callback);
    std::future<Result> send_upload(int type, const std::string& key, const pybind11::object& data, int* id_out,
                                    ResultCallback callback);
    std::future<Result> send_remove(int type, const std::string& key, int* id_out, ResultCallback callback);
    // Their reply decoders, from any reply or failure (also a cancelled or
    // lost request). Static, so that completions that run after their
    // Client has gone still decode. Attached thread state.
    static pybind11::object handle_downloadlist(Result* result);
    static pybind11::object handle_download(Result* result);
    static pybind11::object handle_upload(Result* result);
    static pybind11::object handle_remove(Result* result);

    // The asynchronous forms of admin and the stored-key requests: never
    // connect, never wait.
    Awaitable* async_admin(const std::string& command);
    Awaitable* async_download_list(int type, int timeout);
    Awaitable* async_download(int type, const std::string& key, int crc, int timeout);
    Awaitable* async_upload(int type, const std::string& key, const pybind11::object& data, int timeout);
    Awaitable* async_remove(int type, const std::string& key, int timeout);
    // Gives the awaitable of a stored-key request its deadline, when
    // timeout is not 0: then [-3, "timeout"] and a cancel of the request.
    static void set_download_timeout(Awaitable* awaitable, const boost::shared_ptr<AsyncReplyOp>& op, int timeout);

    // The login reply's text (UTF-8), empty before the first login.
    std::string user_config();
    void set_user_config(std::string text);
    // Code 0 clears the failure, whatever the message.
    void set_last_error(int32_t code, std::string message);

    // The current TCP connection; shared with the operations in flight.
    // Read and replaced only through boost::atomic_load / atomic_store.
    boost::shared_ptr<PyClient> conn;
    // The login reply's text, UTF-8; guarded by state_mutex.
    std::string userConfig;
    // Default service name, GBK; guarded by state_mutex.
    std::string service;
    // Guarded by state_mutex.
    std::vector<std::string> blocked_ips;
    std::unordered_map<AsyncOp*, boost::shared_ptr<AsyncOp>> async_ops;
    ForkSafeMutex async_ops_mutex;
    // The table's size after add_async_op last dropped completed
    // operations; guarded by async_ops_mutex.
    std::size_t async_ops_swept = 0;
    // HTTP mode's session, once a login succeeded; guarded by state_mutex.
    // It is the connection of this mode: its `logined` flag says whether it
    // is logged in, and it keeps the session's token to itself.
    std::shared_ptr<HttpContext> http_context;
    // The last connect or login failure; 0 means none. The message is
    // UTF-8. Both guarded by state_mutex.
    int32_t last_error_code = 0;
    std::string last_error_message;
    // Taken with LockDetached, so that a waiting Python thread does not hold
    // up the interpreter; nothing under it calls into Python.
    ForkSafeMutex state_mutex;
    // The logins under way, which a logout ends (client/login_under_way.h):
    // the synchronous ones of both modes and the asynchronous one over TCP.
    LoginUnderWay login_under_way;

private:
    // Replies go out on the transport of the moment, as post_send_impl
    // sends.
    std::shared_ptr<ServerRequests> server_requests_ = NewServerRequests(this);
    static std::shared_ptr<ServerRequests> NewServerRequests(Client* client);

    boost::shared_ptr<PyClient> connection() const;
    std::shared_ptr<HttpContext> http_session();
    // The connection requests go through in either mode: the TCP
    // connection, or the HTTP session; null when there is none.
    std::shared_ptr<VRClientConnection> transport();
    // True while the HTTP session is logged in and sound.
    bool HttpSessionLive();
    // 1 or 0 when the current connection decides the check (logged in and
    // open; or closed without reconnect); -1 when a new one is needed.
    int ReuseConnection(int reconnect);
    // Logs in on a connected fresh connection and adopts it on success,
    // unless a logout came since `login` began.
    int LoginOn(const boost::shared_ptr<PyClient>& fresh, LoginUnderWay::Login& login);
    // call with a refusal the caller found first (see call_impl).
    std::shared_ptr<VRResultValue> call_checked(const std::string& name, const pybind11::tuple& args,
                                                const pybind11::dict& kwargs, const char* refusal);
    // The event name of a run request: the service (GBK), or the default
    // service when it is empty.
    std::string EventName(std::string gbk_service);
    // exec's arguments read into out, attached: the refusal of a text or
    // date the request would change, or of a background run without a
    // result name; null when the request can be built. A number of the
    // wrong type raises.
    const char* read_exec_args(ExecArgs& out, const std::string& code, const std::string& service, int bgrun,
                               const std::string& stock, const std::string& cycle, const pybind11::object& time,
                               const pybind11::object& rate, const pybind11::object& rateday, int nday,
                               const pybind11::object& precision, const pybind11::object& reportmode,
                               const pybind11::object& emptymode, const pybind11::object& viewpoint,
                               const std::string& resultname);
    // BuildExecRequest with the thread detached.
    static RunRequest build_detached(const ExecArgs& args);
    // Sends a built run request (type 513, or 769 for a background run), or
    // keeps it in the context when the context says send_later. With a
    // callback it is an awaited request, whose push over HTTP goes out on
    // the session's push threads (client/http/push_bounds.h).
    void send_run(Context& context, RunRequest&& request, ResultCallback callback);
    void send_now(Context& context, const RunRequest& request, ResultCallback callback,
                  AfterReply after = AfterReply::keep);
    // The awaitable of an execute request: not logged in, the result -1 at
    // once; otherwise `send` builds and sends with the completion callback
    // (a refused request completes at once). Attached thread.
    Awaitable* await_run(const boost::shared_ptr<AsyncExec>& op, const std::function<void(ResultCallback)>& send);
    // A synchronous execute request: not logged in, the result -1; otherwise
    // `send` builds and sends into the context (a refused request leaves
    // the reply future empty), then finish_request. Attached thread.
    std::shared_ptr<VRResultValue> run_sync(const std::function<void(Context&)>& send);
    // The synchronous road after the build: builds and sends a request kept
    // back, waits for the reply (cancelling on timeout), forgets the id and
    // reads the usual reply envelope, all in one detached stretch; a reply
    // that needs Python is decoded attached afterwards. Attached thread.
    void finish_request(Context& context);
    // How a synchronous wait for a reply ended.
    enum class ReplyEnd {
        replied,    // *reply holds the Result; the id was (or is being) forgotten
        timed_out,  // the request was cancelled
        stopped,    // nothing can answer: *reply is a failed connection's
    };
    // The one wait of every synchronous request, in 100 ms steps, timeout
    // milliseconds (0: none, negative: expired unless the reply is there).
    // A signal handler that raises (Ctrl-C) cancels the request and its
    // exception is thrown; called detached, it returns the request as
    // ignored and the caller raises the exception once attached again
    // (RaiseIfInterrupted). Either thread state; detaches while it waits.
    // `after` says how the request was sent: with AfterReply::forget the
    // connection forgets a reply itself and the wait sends no forget packet.
    // `pushed`, the bounds the request was sent under (HTTP mode), holds
    // the deadline, counted from the request's start, and says whether the
    // push already ran out of time or was interrupted: the request then ends
    // as if its wait had.
    // The reply comes in a future (the stored-key and admin requests) or in
    // a ReplySlot (exec, call and query).
    template <class Reply>
    ReplyEnd await_reply(Reply& pending, int vid, int timeout, Result* reply, AfterReply after = AfterReply::keep,
                         const PushBounds* pushed = nullptr);
    // The stored-key requests after their send: [-2, "request does not
    // encode."] when nothing was sent, the timeout's list, or the decoder's.
    using KeyDecoder = pybind11::object (*)(Result*);
    pybind11::object finish_key_request(std::future<Result>& reply, int vid, int timeout, KeyDecoder decode,
                                        const PushBounds& pushed);
    // Serialises the connects and logins of this Client: a turn, not a
    // lock, since the waits of a login run the signal handlers, which may
    // use this Client (net/exclusive_turn.h).
    ExclusiveTurn login_turn;
};

// Raises the exception a signal handler set while a synchronous call
// waited (KeyboardInterrupt); attached thread.
void RaiseIfInterrupted();

PYVRQ_INITIALISED_ONLY(Client);
