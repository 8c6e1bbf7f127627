// The result of a run request (exec, call, query and their asynchronous and
// batch forms): the reply body as the server sent it, the error code,
// message and state the client filled in, and conversions of the reply's
// "data" on request: Python objects, a pandas DataFrame, value-stream bytes
// or STN text. Nothing is converted until an accessor asks.
//
// Thread safety: the conversions may run on several threads at once. The
// fields the one-time runtime decode sets (errorno, errormsg) are guarded
// by the result's own lock, held only to read or set them. The decoded
// values themselves (the decode, stream_v1, stn) are one thread's at a
// time by a turn (net/exclusive_turn.h), not a lock: stn looks at the
// signals as it writes, and a signal handler that runs there may read the
// error and message, or convert the same result, stn included, without
// meeting a lock its own thread holds (such a nested stn or stream_v1
// decodes the reply afresh for itself). A thread that waits for either
// detaches from Python. Filling (FillFromReply and the plain fields) happens
// before the result is shared. The destructor touches no Python object and
// needs no thread state.
//
// Fork: the values, with the state they live on, are one record, published
// whole by one pointer and taken out by its thread while that thread
// converts them. A child forked while a thread of the parent decodes or
// converts them (that thread's turn is void in the child) so finds either
// no values, and decodes the reply for itself, or values that no thread
// was in the middle of making or changing; never values without their
// state.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/convert/py_dates.h"
#include "client/fork_safe_py_mutex.h"
#include "client/initialised_only.h"
#include "net/exclusive_turn.h"
#include "runtime/lobject.h"

class VRResultValue {
public:
    // The reply's "data" and "env" as runtime values, decoded by decode_rv;
    // null until then (and while stream_v1 or stn of another thread
    // converts them). They live on a value state of this result's own, so
    // that they never depend on the thread that decoded them.
    TObject* rv_data() const noexcept;
    TObject* rv_env() const noexcept;
    // 0 success, the server's "errorno", or a client code (-1 not logged in,
    // -2 refused before sending, -3 timeout, -4 undecodable reply).
    int32_t errorno = 0;
    // The connection's state of the reply; 2 means cancelled.
    int32_t state = 0;
    std::string errormsg;  // GBK
    std::string hint;      // the kind of result asked for ("dataframe")
    std::string task_key;  // a batch task's key (UTF-8)
    // The reply body as received, and the "data" and "env" blobs inside it.
    std::string reply;
    std::string_view data_view;
    std::string_view env_view;
    // Columns whose day numbers value() turns into datetimes by default (GBK).
    std::vector<std::string> date_columns;
    std::vector<std::string> aux_columns;

    VRResultValue();
    // A copy has its own reply, with the views at the same offsets, and no
    // decoded values.
    VRResultValue(const VRResultValue& other);
    VRResultValue& operator=(const VRResultValue&) = delete;
    ~VRResultValue();

    // Fills the result from a reply: sets errorno and state, takes the body
    // over and runs the envelope reader on it, which sets errorno, errormsg
    // and the views. A body that is no reply envelope (malformed, or not a
    // table) leaves errorno -4, the message "can't decode value", the views
    // empty and no body kept; an empty body with an error code the message "network
    // interruption". A signal handler's exception (Ctrl-C while a large
    // envelope is read on the main thread) is raised with the body given
    // back in `body` and the result as it was: the same reply can be read
    // again. Needs an attached thread state.
    void FillFromReply(int32_t error, int32_t replyState, std::string&& body);
    // FillFromReply for an empty body or one whose envelope is of the plain
    // shape (client/convert/reply_envelope.h), without Python: any thread,
    // attached or not. False, with nothing changed and the body left, when
    // the envelope needs FillFromReply.
    bool FillFromPlainReply(int32_t error, int32_t replyState, std::string& body);

    // The error code and message (GBK), read under the result's lock.
    int32_t error() const;
    std::string message() const;

    // The "data" as Python objects with dates applied (ro_parse_date); the
    // "env" is decoded and dropped. A cell that is no date stays as it was.
    // Both conversions look at the signals as they go: a handler's exception
    // (KeyboardInterrupt) ends them, what they made is released, and the
    // result is as it was.
    pybind11::object value(const pybind11::object& parse_date) const;
    // The "data" as a pandas DataFrame, a date cell that is no date being
    // NaT. Imports pandas itself: without it the import error propagates.
    // A dict indexed by its "date" entry (the result has date columns)
    // without one raises KeyError naming the column and the dict's keys,
    // each as its repr shows it.
    pybind11::object dataframe() const;
    // The two ways dataframe() takes: the frame made straight from the data
    // bytes column by column (None when the data's shape or cells are not
    // the ones that path takes), and the frame made from the data's Python
    // objects, which every reply can take. Where both give a frame it is
    // the same frame.
    pybind11::object dataframe_of_columns() const;
    pybind11::object dataframe_of_objects() const;
    // The "data" bytes exactly as received; empty without data.
    pybind11::bytes stream() const;
    // The "data" value written again by the runtime's stream writer, and its
    // STN text (GBK) with that many decimals (-1: the runtime's default).
    // Both decode the reply once (decode_rv). Empty bytes when there is no
    // value (the reply did not decode) or the writer refuses it. stn writes
    // detached from Python and looks at the signals as it goes: a handler's
    // exception (KeyboardInterrupt) ends it; a text over the runtime's limit
    // (VRQ_GetMaxTextSize) raises RuntimeError.
    pybind11::bytes stream_v1();
    pybind11::bytes stn(int precision);

    // Decodes the reply with the runtime into rv_data and rv_env, once: on
    // success also errorno and, when the server sent one, errormsg. A failed
    // decode changes nothing. Always true.
    bool decode_rv();
    // The two blobs as Python objects (None when empty). True.
    bool decode_ro(pybind11::object* data, pybind11::object* env) const;
    // Applies date parsing to obj: exactly True every date, False nothing, a
    // list or tuple the columns named by its str items, anything else the
    // columns of date_columns. A value that is no date stays as it was, or
    // becomes pandas' NaT with BadDates::nat.
    void ro_parse_date(pybind11::object* obj, const pybind11::object& parse_date,
                       BadDates bad = BadDates::keep) const;

private:
    struct DecodedValues;

    // With the values' turn: decodes them once.
    void decode_values();
    // Runs use(L, data) on the decoded "data" with the values' turn; false,
    // without running it, when there is no value. Inside this thread's own
    // turn (a signal handler run by stn) it runs on the reply decoded afresh
    // instead. Attached; detaches while it waits for the turn.
    template <class Use>
    bool with_values(Use&& use);

    mutable ForkSafePyMutex lock_;
    ExclusiveTurn values_turn_;
    // The decoded values and their state; null until decoded, and while
    // the thread with the turn uses them. Stored with release, loaded
    // with acquire; owned.
    std::atomic<DecodedValues*> values_{nullptr};
};

// The error code and message of a reply that is no envelope.
inline constexpr int32_t kUndecodableReply = -4;
inline constexpr const char* kUndecodableReplyMessage = "can't decode value";
// A request made while the client could not log in.
inline constexpr int32_t kNotLoggedIn = -1;
inline constexpr const char* kNotLoggedInMessage = "not login.";
// The message of a request whose connection failed before its reply.
inline constexpr const char* kInterruptedMessage = "network interruption";
// A request refused before anything was sent, and the reasons.
inline constexpr int32_t kRefusedRequest = -2;
inline constexpr const char* kResultNameEmptyMessage = "resultname is empty";
inline constexpr const char* kNotEncodedMessage = "request does not encode.";
// Texts that the packet or the value stream would cut: a service name
// longer than the packet header's field, a NUL inside a text.
inline constexpr const char* kServiceNameTooLongMessage = "service name too long.";
inline constexpr const char* kServiceNameNulMessage = "service name contains a NUL character.";
inline constexpr const char* kCodeNulMessage = "code contains a NUL character.";
inline constexpr const char* kStockNulMessage = "stock contains a NUL character.";
inline constexpr const char* kCycleNulMessage = "cycle contains a NUL character.";
inline constexpr const char* kResultNameNulMessage = "resultname contains a NUL character.";
// Date numbers that are NaN or infinite.
inline constexpr const char* kTimeNotFiniteMessage = "time is not a finite number.";
inline constexpr const char* kRatedayNotFiniteMessage = "rateday is not a finite number.";
inline constexpr const char* kViewpointNotFiniteMessage = "viewpoint is not a finite number.";

PYVRQ_INITIALISED_ONLY(VRResultValue);
