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

#include "net/vr_client_config.h"

class PyClient;
class AsyncOp;
class HttpContext;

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

    bool http_mode() const { return !http_url.empty(); }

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
    // Returns the current one. Needs an attached thread state.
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
};
