// Client: one session with a VRQ server, behind the Python class Client.
// It works in TCP mode (a connection over TCP, directly or through an HTTP
// proxy) or, when http_url is set, in HTTP push/pull mode; the mode is fixed
// at construction. No connection is made by the constructors.
#pragma once

#include <pybind11/pybind11.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <future>

#include "net/client_result.h"
#include "net/vr_client_config.h"

class PyClient;
class AsyncOp;
class AsyncExec;
class Awaitable;
class HttpContext;
class VRResultValue;
struct VRQ_State;

class Client : public VRClientConfig {
public:
    // TCP mode, direct or through a proxy. The password may be "_ENCODE_"
    // text; the proxy password is stored as given. The heartbeat stays 0.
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
        std::future<Result> reply;  // empty until the request is sent
    };

    bool http_mode() const { return !http_url.empty(); }

    // Connected and logged in on return: 1, else 0 with the reason in the
    // last error. Called with the thread detached from Python.
    int CheckLogined(int reconnect);
    // CheckLogined(1) with the thread detached.
    int login();
    // The asynchronous login (client/async_login.h): never blocks; the
    // awaitable gives 1 when logged in, else 0.
    Awaitable* async_login();
    // Logs out at once, as logout() does; the awaitable is ready with 0.
    Awaitable* async_logout();

    // Send primitives of every request: the compressed or plain body under a
    // fresh request id (written to *id_out), with an optional callback.
    std::future<Result> send_zip_impl(int type, const void* data, size_t length, const char* event_name,
                                      int* id_out, ResultCallback callback);
    std::future<Result> send_impl(int type, const void* data, size_t length, const char* event_name, int* id_out,
                                  ResultCallback callback);
    // Tells the server to forget a request id.
    void remove_vid(int vid);
    // Completes the local waiter as cancelled and asks the server to cancel.
    void cancel_vid(int vid);
    // Fills the result from the reply; always 1. Static: completions that
    // run after their Client has gone still decode.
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

    // The asynchronous form of exec: never connects, never waits.
    Awaitable* async_exec(const std::string& code, const std::string& service, int timeout, int bgrun,
                          const std::string& stock, const std::string& cycle, const pybind11::object& time,
                          const pybind11::object& rate, const pybind11::object& rateday, int nday,
                          const pybind11::object& precision, const pybind11::object& reportmode,
                          const pybind11::object& emptymode, const pybind11::object& viewpoint,
                          const std::string& resultname);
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
    // Drops the connection after closing it; sends nothing. Returns 0.
    int32_t logout();
    // Closes the connection but keeps it, so the next request reconnects.
    void TEST_disconnect();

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

    // The login reply's text (UTF-8), empty before the first login.
    std::string user_config();
    void set_user_config(std::string text);
    // Code 0 clears the failure, whatever the message.
    void set_last_error(int32_t code, std::string message);

    // The current TCP connection; shared with the operations in flight.
    // Read and replaced only through boost::atomic_load / atomic_store.
    boost::shared_ptr<PyClient> conn;
    // Called for server-initiated requests that no registered procedure
    // handles.
    pybind11::object callback;
    // The login reply's text, UTF-8; guarded by state_mutex.
    std::string userConfig;
    // Default service name, GBK; guarded by state_mutex.
    std::string service;
    // Guarded by state_mutex.
    std::vector<std::string> blocked_ips;
    std::unordered_map<AsyncOp*, boost::shared_ptr<AsyncOp>> async_ops;
    std::mutex async_ops_mutex;
    // The table's size after add_async_op last dropped completed
    // operations; guarded by async_ops_mutex.
    std::size_t async_ops_swept = 0;
    // HTTP mode's session: logged-in flag, token and context.
    std::atomic<int32_t> http_logined{0};
    std::string token;
    std::shared_ptr<HttpContext> http_context;
    // The last connect or login failure; 0 means none. The message is
    // UTF-8. Both guarded by state_mutex.
    int32_t last_error_code = 0;
    std::string last_error_message;
    // Taken with LockDetached, so that a waiting Python thread does not hold
    // up the interpreter; nothing under it calls into Python.
    std::mutex state_mutex;

private:
    boost::shared_ptr<PyClient> connection() const;
    // The connection requests go through: none in HTTP mode.
    boost::shared_ptr<PyClient> tcp_connection() const;
    // 1 or 0 when the current connection decides the check (logged in and
    // open; or closed without reconnect); -1 when a new one is needed.
    int ReuseConnection(int reconnect);
    // Logs in on a connected fresh connection and adopts it on success.
    int LoginOn(const boost::shared_ptr<PyClient>& fresh);
    // The synchronous road after the send: waits for the reply (cancelling
    // on timeout), forgets the id and decodes. Attached thread.
    void finish_request(Context& context);
    // Serialises the connects and logins of this Client.
    std::mutex login_mutex;
};

// Raises the exception a signal handler set while a synchronous call
// waited (KeyboardInterrupt); attached thread.
void RaiseIfInterrupted();
