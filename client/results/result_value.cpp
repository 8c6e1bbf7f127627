#include "client/results/result_value.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "client/convert/py_dates.h"
#include "client/convert/reply_envelope.h"
#include "client/convert/signal_poll.h"
#include "client/results/interruptible_text.h"
#include "client/py_mutex_lock.h"
#include "client/python_detach.h"
#include "client/convert/py_text.h"
#include "client/results/reply_values.h"
#include "client/convert/stream_to_python.h"
#include "client/results/vr_value.h"
#include "runtime/guards.h"
#include "runtime/lstring.h"

namespace py = pybind11;

namespace {

// A view at the same offset in another copy of the bytes.
std::string_view Repoint(std::string_view view, const std::string& from, const std::string& to) {
    if (view.empty()) return {};
    return std::string_view(to.data() + (view.data() - from.data()), view.size());
}

}  // namespace

// The decoded values, the state that holds them, and their release.
struct VRResultValue::DecodedValues {
    VRQ_State L{};
    TObject* data = nullptr;
    TObject* env = nullptr;

    DecodedValues() { VRQ_SInit(&L); }
    ~DecodedValues() {
        VRQ_FreeObj(&L, data);
        VRQ_FreeObj(&L, env);
        VRQ_GCCollect(&L, 0);
        VRQ_SFreeAll(&L);
    }
    DecodedValues(const DecodedValues&) = delete;
    DecodedValues& operator=(const DecodedValues&) = delete;
};

VRResultValue::VRResultValue() = default;

VRResultValue::VRResultValue(const VRResultValue& other) {
    MutexLock hold(other.lock_);
    errorno = other.errorno;
    state = other.state;
    errormsg = other.errormsg;
    hint = other.hint;
    task_key = other.task_key;
    reply = other.reply;
    data_view = Repoint(other.data_view, other.reply, reply);
    env_view = Repoint(other.env_view, other.reply, reply);
    date_columns = other.date_columns;
    aux_columns = other.aux_columns;
}

VRResultValue::~VRResultValue() { delete values_.load(std::memory_order_acquire); }

TObject* VRResultValue::rv_data() const noexcept {
    const DecodedValues* values = values_.load(std::memory_order_acquire);
    return values ? values->data : nullptr;
}

TObject* VRResultValue::rv_env() const noexcept {
    const DecodedValues* values = values_.load(std::memory_order_acquire);
    return values ? values->env : nullptr;
}

void VRResultValue::FillFromReply(int32_t error, int32_t replyState, std::string&& body) {
    const int32_t old_errorno = errorno;
    const int32_t old_state = state;
    std::string old_message = errormsg;
    errorno = error;
    state = replyState;
    reply = std::move(body);
    data_view = {};
    env_view = {};
    if (reply.empty()) {
        if (errorno != 0) errormsg = kInterruptedMessage;
        return;
    }
    bool decoded = false;
    try {
        decoded = stm::StreamDecodeReplyEnvelope(reply.data(), reply.size(),
                                                 stm::ReplyFields{&errorno, &errormsg, &data_view, &env_view});
    } catch (const py::error_already_set& e) {
        // An "errorno" that is no 32-bit int, a key that is no text: the
        // reply is as undecodable as a malformed one. A Ctrl-C while a
        // large envelope is read is no fault of the reply: it is raised,
        // with the body given back and the result as it was, so that the
        // caller can read the same reply again.
        if (stm::IsInterruption(e)) {
            body = std::move(reply);
            std::string().swap(reply);
            data_view = {};
            env_view = {};
            errorno = old_errorno;
            state = old_state;
            errormsg = std::move(old_message);
            throw;
        }
    } catch (const std::runtime_error&) {
    }
    if (!decoded) {
        errorno = kUndecodableReply;
        errormsg = kUndecodableReplyMessage;
        data_view = {};
        env_view = {};
        // Nothing can read an undecodable body: it is not kept.
        std::string().swap(reply);
    }
}

bool VRResultValue::FillFromPlainReply(int32_t error, int32_t replyState, std::string& body) {
    if (body.empty()) {
        FillFromReply(error, replyState, std::move(body));
        return true;
    }
    int32_t code = error;
    std::string message = errormsg;
    std::string_view data, env;
    if (!stm::ReadPlainReplyEnvelope(body.data(), body.size(), stm::ReplyFields{&code, &message, &data, &env}))
        return false;
    // The views point into body: they move with it as offsets (a short body
    // moves by copy).
    const std::size_t data_at = data.empty() ? 0 : static_cast<std::size_t>(data.data() - body.data());
    const std::size_t env_at = env.empty() ? 0 : static_cast<std::size_t>(env.data() - body.data());
    errorno = code;
    state = replyState;
    errormsg = std::move(message);
    reply = std::move(body);
    data_view = data.empty() ? std::string_view() : std::string_view(reply).substr(data_at, data.size());
    env_view = env.empty() ? std::string_view() : std::string_view(reply).substr(env_at, env.size());
    return true;
}

int32_t VRResultValue::error() const {
    MutexLock hold(lock_);
    return errorno;
}

std::string VRResultValue::message() const {
    MutexLock hold(lock_);
    return errormsg;
}

bool VRResultValue::decode_ro(py::object* data, py::object* env) const {
    stm::StreamDecodeExecuteFuncReturnData(this, data, env);
    return true;
}

void VRResultValue::ro_parse_date(py::object* obj, const py::object& parse_date, BadDates bad) const {
    PyObject* p = parse_date.ptr();
    if (PyBool_Check(p)) {
        if (p == Py_True) object_parse_date(*obj, bad);
        return;
    }
    if (PyList_Check(p) || PyTuple_Check(p)) {
        // A snapshot: a list may change under other threads meanwhile.
        const py::tuple names = py::tuple(parse_date);
        for (py::handle item : names)
            if (PyUnicode_Check(item.ptr())) object_parse_date(*obj, py::reinterpret_borrow<py::str>(item), bad);
        return;
    }
    for (const std::string& name : date_columns) object_parse_date(*obj, py::str(util::to_utf8(name)), bad);
}

py::object VRResultValue::value(const py::object& parse_date) const {
    py::object data;
    py::object env;
    decode_ro(&data, &env);
    ro_parse_date(&data, parse_date);
    return data;
}

py::bytes VRResultValue::stream() const { return py::bytes(data_view.data(), data_view.size()); }

bool VRResultValue::decode_rv() {
    const TurnHold turn(values_turn_, TakeTurnDetached(values_turn_));
    // Inside its own turn this thread decoded them already.
    if (!turn.own()) decode_values();
    return true;
}

void VRResultValue::decode_values() {
    if (values_.load(std::memory_order_acquire)) return;
    auto values = std::make_unique<DecodedValues>();
    int code = 0;
    std::string msg;
    if (!DecodeReplyValues(&values->L, reply.data(), reply.size(), &code, &msg, &values->data, &values->env))
        return;
    {
        MutexLock hold(lock_);
        errorno = code;
        if (!msg.empty()) errormsg = std::move(msg);
    }
    // Whole, in one store.
    if (values->data || values->env) values_.store(values.release(), std::memory_order_release);
}

// The turn stays taken while the runtime reads the decoded values: the
// writers may touch the values' state. Meanwhile the values are out of
// values_, and go back whole at the end, an exception's included.
template <class Use>
bool VRResultValue::with_values(Use&& use) {
    const TurnHold turn(values_turn_, TakeTurnDetached(values_turn_));
    if (!turn.own()) {
        decode_values();
        struct InUse {
            std::atomic<DecodedValues*>& home;
            DecodedValues* values;
            ~InUse() { home.store(values, std::memory_order_release); }
        } in_use{values_, values_.exchange(nullptr, std::memory_order_acquire)};
        if (!in_use.values || !in_use.values->data) return false;
        use(&in_use.values->L, in_use.values->data);
        return true;
    }
    // This thread is inside its own use of the values, which it left in the
    // middle (a signal handler run by stn): a copy of its own. The reply
    // decoded once already; the fields stay as that decode set them.
    DecodedValues fresh;
    int code = 0;
    std::string msg;
    TObject* data = nullptr;
    TObject* env = nullptr;
    const int decoded = DecodeReplyValues(&fresh.L, reply.data(), reply.size(), &code, &msg, &data, &env);
    const GuardTObject free_data(&fresh.L, data, true);
    const GuardTObject free_env(&fresh.L, env, true);
    if (!decoded || !data) return false;
    use(&fresh.L, data);
    return true;
}

py::bytes VRResultValue::stream_v1() {
    py::bytes stream;
    if (!with_values([&](VRQ_State* L, TObject* data) { stream = VRValue{data, L}.asStream(); })) return py::bytes();
    return stream;
}

// The text is made detached from Python with the values' turn; a signal
// handler that raises ends it (MakeValueText).
py::bytes VRResultValue::stn(int precision) {
    RuntimeText text;
    if (!with_values([&](VRQ_State* L, TObject* data) { text = MakeValueText(L, data, true, precision); }))
        return py::bytes();
    return py::bytes(text.get());
}
