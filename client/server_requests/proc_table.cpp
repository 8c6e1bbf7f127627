#include "client/server_requests/proc_table.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "client/convert/py_text.h"
#include "runtime/fork_safe_mutex.h"

namespace py = pybind11;

namespace {

struct ProcTable {
    ForkSafeMutex mutex;
    std::unordered_map<std::string, py::object> procs;
    py::object echo;
};

// Never destroyed: its Python references must not be dropped after the
// interpreter is gone.
ProcTable& Table() {
    static auto* table = new ProcTable();
    return *table;
}

// Takes the table's lock without blocking while attached to the
// interpreter. Nothing under the lock calls into Python beyond reference
// counting, so the wait is short.
std::unique_lock<ForkSafeMutex> LockTable(ProcTable& t) {
    std::unique_lock<ForkSafeMutex> lock(t.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        py::gil_scoped_release detached;
        lock.lock();
    }
    return lock;
}

}  // namespace

const char* ProcNameRefusal(const std::string& name) {
    if (name.empty()) return "must not be empty";
    if (name.find('\0') != std::string::npos) return "must not hold a NUL character";
    // The server's names arrive in GBK and are compared in UTF-8.
    if (util::to_utf8(util::UTF8ToGBK(name)) != name) return "holds characters that GBK does not have";
    return nullptr;
}

void register_proc(std::string name, py::function f) {
    ProcTable& t = Table();
    py::object replaced;
    {
        auto lock = LockTable(t);
        py::object& slot = name == "echo" ? t.echo : t.procs[std::move(name)];
        replaced = std::exchange(slot, std::move(f));
    }
    // The callable replaced goes here, outside the lock: dropping it may run
    // Python code, which may register again.
}

py::object find_registered_proc(const std::string& name) {
    ProcTable& t = Table();
    auto lock = LockTable(t);
    const auto it = t.procs.find(name);
    return it == t.procs.end() ? py::object() : it->second;
}

py::object registered_echo_function() {
    ProcTable& t = Table();
    auto lock = LockTable(t);
    return t.echo;
}
