/*
 * Sets up a session in TCP or HTTP mode and guards the small state its threads share. The
 * constructors check their arguments and fill in the inherited settings without connecting; a
 * non-empty http_url is what selects HTTP mode. The login text, last error, default service and
 * refused addresses are read and written under state_mutex, with conversions to and from Python
 * kept outside the lock. Packets the server sends on its own go to server_requests_, whose answers
 * leave on the transport current at that time.
 */
#include "client/client.h"

#include <strings.h>

#include <sstream>
#include <utility>

#include "client/client_ini.h"
#include "client/host_text_check.h"
#include "client/http_remote_url.h"
#include "client/network_threads.h"
#include "client/port_range.h"
#include "client/py_password.h"
#include "client/convert/py_text.h"
#include "client/python_detach.h"
#include "client/requests/request_checks.h"
#include "client/server_requests/server_requests.h"
#include "net/send_buffer.h"
#include "net/vr_client_connection.h"

namespace py = pybind11;

// Both shorter forms delegate to the full TCP constructor, so its checks cover them too; an empty
// proxy host with port 0 stands for no proxy.
Client::Client(const std::string& user, const std::string& password, const std::string& host, int32_t port)
    : Client(user, password, host, port, "", 0, "", "") {}

Client::Client(const std::string& user, const std::string& password, const std::string& host, int32_t port,
               const std::string& proxy_host, int32_t proxy_port)
    : Client(user, password, host, port, proxy_host, proxy_port, "", "") {}

Client::Client(const std::string& user, const std::string& password, const std::string& host, int32_t port,
               const std::string& proxy_host, int32_t proxy_port, const std::string& proxy_user,
               const std::string& proxy_password) {
    // These checks come before any setting is stored, so a refused argument throws and leaves no
    // half-configured Client. Port 0 fails here, while proxy port 0 passes.
    CheckedPort(port, "argument 'port'");
    CheckedProxyPort(proxy_port, "argument 'proxy_port'");
    CheckedHostText(host, "argument 'host'");
    CheckedHostText(proxy_host, "argument 'proxy_host'");
    init_ios();
    set_last_error(0, "");
    this->user = user;
    this->password = util::DecodePasswordHexEx(password);
    this->host = host;
    this->port = port;
    this->proxy_host = proxy_host;
    this->proxy_port = proxy_port;
    this->proxy_user = proxy_user;
    this->proxy_password = proxy_password;
}

Client::Client(const std::string& url, const std::string& user, const std::string& password,
               const std::string& proxy_host, int32_t proxy_port, const std::string& proxy_user,
               const std::string& proxy_password) {
    CheckedProxyPort(proxy_port, "argument 'proxy_port'");
    CheckedHostText(url, "argument 'url'");
    CheckedHostText(proxy_host, "argument 'proxy_host'");
    init_ios();
    set_last_error(0, "");
    HttpRemoteUrl remote = SplitHttpRemoteUrl(url);
    http_remote = std::move(remote.remote);
    // From here on http_mode() is true; host and port keep their defaults in this mode.
    http_url = std::move(remote.url);
    this->user = user;
    this->password = util::DecodePasswordHexEx(password);
    this->proxy_host = proxy_host;
    this->proxy_port = proxy_port;
    this->proxy_user = proxy_user;
    this->proxy_password = proxy_password;
}

Client::Client(const std::string& ini_path) {
    init_ios();
    set_last_error(0, "");
    VRClientConfig config = LoadClientIni(ini_path);
    // The messages name the key and the INI path, since the caller passed no such argument.
    CheckedPort(config.port, "key 'port' of " + ini_path);
    CheckedProxyPort(config.proxy_port, "key 'proxy.port' of " + ini_path);
    CheckedHostText(config.host, "key 'ip' of " + ini_path);
    CheckedHostText(config.proxy_host, "key 'proxy.ip' of " + ini_path);
    // Assigns the base part alone, after the checks on the local copy: the session's own members,
    // such as server_requests_ and the locks, stay as constructed.
    static_cast<VRClientConfig&>(*this) = std::move(config);
}

// Copies code and message under one lock, so they belong to the same failure, and builds the
// Python list after releasing it. With code 0 the message stays empty, even if one was stored.
py::list Client::last_error() {
    int32_t code = 0;
    std::string message;
    {
        auto lock = LockDetached(state_mutex);
        code = last_error_code;
        if (code != 0) message = last_error_message;
    }
    py::list result;
    result.append(code);
    result.append(py::str(message));
    return result;
}

std::string Client::default_service(const py::object& service) {
    const bool setting = !service.is_none();
    // str() may run the caller's own Python code, so it must finish before state_mutex is taken.
    std::string gbk = setting ? util::PyUnicodeToGBKString(py::str(service).ptr()) : std::string();
    // Refused here rather than by each later request: the mistake shows
    // where it is made, and the stored default is always one that can be
    // sent.
    if (const char* refusal = ServiceNameRefusal(gbk)) throw py::value_error(refusal);
    std::string current;
    {
        auto lock = LockDetached(state_mutex);
        // The parameter hides the member of the same name, hence this->.
        if (setting) this->service = std::move(gbk);
        current = this->service;
    }
    return util::to_utf8(current);
}

// Works on a copy of the login text, so no lock is held while Python strings are made.
py::list Client::server_list() {
    static constexpr char kMark[] = "EventList=";
    constexpr std::size_t kMarkLength = sizeof(kMark) - 1;
    py::list servers;
    std::istringstream lines(user_config());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < kMarkLength || strncasecmp(line.c_str(), kMark, kMarkLength) != 0) continue;
        // Every ';' ends a piece; the text after the last one is a piece too,
        // even when empty.
        std::size_t start = kMarkLength;
        // For "EventList=a;b;" start goes 10, 12, 14 and the pieces are "a", "b" and "". The last
        // start equals the line's length, which substr still accepts.
        for (;;) {
            const std::size_t end = line.find(';', start);
            servers.append(py::str(line.substr(start, end == std::string::npos ? std::string::npos : end - start)));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return servers;
}

// A repeated address is simply stored again.
void Client::TEST_block_ip(const std::string& ip) {
    auto lock = LockDetached(state_mutex);
    if (ip.empty()) {
        blocked_ips.clear();
    } else {
        blocked_ips.push_back(ip);
    }
}

// The copy is made before the lock is released, so a later login cannot change the text the caller
// holds.
std::string Client::user_config() {
    auto lock = LockDetached(state_mutex);
    return userConfig;
}

void Client::set_user_config(std::string text) {
    auto lock = LockDetached(state_mutex);
    userConfig = std::move(text);
}

// Both fields change under one lock; otherwise last_error could pair a new code with an old
// message.
void Client::set_last_error(int32_t code, std::string message) {
    auto lock = LockDetached(state_mutex);
    last_error_code = code;
    last_error_message = std::move(message);
}

std::shared_ptr<ServerRequests> Client::NewServerRequests(Client* client) {
    // The desk calls the route only until this Client closes it (see
    // ~Client); the sender holds the transport, never the Client, since the
    // worker may still be finishing a request after the Client has gone.
    return std::make_shared<ServerRequests>([client]() -> ServerRequests::ReplySender {
        // Looked up when the route is called, not when it is made, so a reconnect in between is
        // followed. A null sender means there is no connection to answer on.
        auto way = client->transport();
        if (!way) return nullptr;
        return [way = std::move(way)](const std::string& packet) { way->post_send(shared_const_buffer(packet)); };
    });
}

bool Client::dispatch_server_request(VRQ_Protocol* packet) noexcept {
    return server_requests_->post(packet);
}

void Client::set_callback(py::function f) {
    server_requests_->set_callback(std::move(f));
}

int Client::visit_references(visitproc visit, void* arg) const noexcept {
    return server_requests_->visit_callback(visit, arg);
}

void Client::release_references() { server_requests_->release_callback(); }
