// Fuzz target of the value stream readers, the runtime's and the client's.
//
// Each input is decoded by the runtime in a fresh state. What decodes is
// written in the source-text form (with a poll that must be asked as the
// text grows, and that stops it when it asks to), converted into Python
// objects (the DecodeStream path), encoded again and decoded once more; the
// state's value memory must come back to where it started once the values
// are released (interned strings aside, which live until the state's
// collection).
//
// A copy of a decoded value then goes through the table operations: sorts
// (by value and by a field), row and field deletion, flattening, reshaping
// and a rename of its keys by its own values; they may refuse, but must
// neither crash nor lose track of memory.
//
// DecodeStream's direct reader must give, for every stream it takes on, what
// the runtime route gives (type for type, NaN for NaN), and take on none
// that the runtime refuses.
//
// The same bytes then go through the client's direct decoder (DecodeStreamV2)
// and through a result whose reply carries them as its data: value(), stn()
// and stream_v1(), the value once as it is and once with its dates parsed.
// Hostile bytes may be refused with an exception, never with a crash, a leak
// or a Python error left behind.
//
// An embedded interpreter, started once, serves every input; the thread
// stays attached to it.
#include <pybind11/embed.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "client/results/result_value.h"
#include "client/convert/stream_to_python_plain.h"
#include "client/convert/value_to_python.h"
#include "runtime/alloc.h"
#include "runtime/lobject.h"
#include "runtime/lstring.h"
#include "runtime/ltable.h"
#include "runtime/lvalue_access.h"
#include "runtime/table_reshape.h"
#include "runtime/tstream.h"
#include "runtime/value_delete.h"
#include "runtime/value_sort.h"
#include "runtime/value_stream.h"
#include "textio/value_text.h"

namespace py = pybind11;

namespace {

// Small limits keep every input fast while long texts still meet both the
// poll and the size limit.
constexpr uint64_t kTextLimit = uint64_t{1} << 16;
constexpr uint64_t kPollEvery = 1024;

int64_t interned_bytes(const VRQ_State& L) {
    int64_t bytes = 0;
    for (uint32_t i = 0; i < L.strSize; ++i)
        for (TLstr* s = L.strBuckets[i]; s; s = s->next) bytes += static_cast<int64_t>(vrqLstrBytes(s->len));
    return bytes;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "stream_reader_fuzz: %s\n", what);
    std::abort();
}

// Encodes value; values nested up to the limit may need a level or two more
// when written (a packed table's rows become tables of their own), so only
// that refusal is accepted.
bool encode(VRQ_State* L, TObject* value, TStream& out) {
    try {
        VRQ_WriteObjToStrm(L, value, out, 0, -1, 0);
        return true;
    } catch (int code) {
        if (code != VRQ_EXC_STREAM_TOO_DEEP) fail("a decoded value could not be encoded");
        return false;
    }
}

// Counts its calls; asks to stop at call number stopAt (0: never).
struct CountingPoll {
    uint64_t calls = 0;
    uint64_t stopAt = 0;

    static bool Ask(void* ctx) {
        auto* self = static_cast<CountingPoll*>(ctx);
        return ++self->calls == self->stopAt;
    }
};

// The source-text form of a decoded value. Only a text over the limit may
// be refused; the poll is asked about once per interval of text, and a poll
// that stops ends the text without one.
void check_text(VRQ_State* L, const TObject* value, int precision) {
    CountingPoll counting;
    const VRQ_TextPoll poll{kPollEvery, &CountingPoll::Ask, &counting};
    int32_t status = -1;
    char* text = VRQ_ObjToStrPolled(L, value, true, precision, &poll, &status);
    if ((text != nullptr) != (status == VRQ_TEXT_OK)) fail("a text and its status disagree");
    if (status != VRQ_TEXT_OK && status != VRQ_TEXT_TOO_LARGE) fail("a text failed other than by its length");
    if (!text) return;
    const uint64_t n = std::strlen(text);
    VRQ_Free(text);
    if (n > kTextLimit) fail("a text passed the limit");
    if (counting.calls > (n ? (n - 1) / kPollEvery : 0) || (n > kPollEvery && counting.calls == 0))
        fail("the poll was not asked once per interval of text");
    if (counting.calls == 0) return;

    CountingPoll stopping{0, 1};
    const VRQ_TextPoll stop{kPollEvery, &CountingPoll::Ask, &stopping};
    text = VRQ_ObjToStrPolled(L, value, true, precision, &stop, &status);
    if (text != nullptr || status != VRQ_TEXT_STOPPED || stopping.calls != 1) fail("a poll could not stop a text");
}

// Runs a conversion that may refuse hostile input with an exception Python
// shows as an error of its own (a malformed stream, a text too long).
// Running out of memory on an input this small means an allocation that the
// input did not back; an exception of no standard type would reach Python as
// an unknown error. Either ends the run, as does a Python error left set.
template <class Fn>
void tolerate(Fn&& convert) {
    try {
        convert();
    } catch (const std::bad_alloc&) {
        fail("a conversion ran out of memory");
    } catch (const py::error_already_set&) {
    } catch (const std::exception&) {
    }
    if (PyErr_Occurred()) fail("a conversion left a Python error set");
}

// Runs the table operations on a deep copy of value.
void table_paths(VRQ_State* L, const TObject* value, int precision) {
    TObject copy;
    VRQ_DupObject(L, &copy, value, true);
    TObject key;
    VRQ_SetInt(L, &key, precision & 1);
    try {
        VRQ_QuickSortArray(L, &copy, precision & 2, precision & 4);
        if (copy.tag == VT_TABLE && copy.value.h) {
            Hash* t = copy.value.h;
            // A field: the first key of the first row, when there is one.
            Node* first = VRQ_HashGetFirstNode(t);
            if (first && first->val.tag == VT_TABLE && first->val.value.h) {
                if (Node* f = VRQ_HashGetFirstNode(first->val.value.h)) {
                    TObject field;
                    VRQ_DupObject(L, &field, &f->key, true);
                    VRQ_QuickSortTableByField(L, &copy, &field, precision & 1, precision & 8);
                    VRQ_DeleteField(L, &copy, &field, precision & 2);
                    VRQ_FreeObjectContent(L, &field);
                }
            }
            std::vector<TObject*> leaves;
            if (copy.tag == VT_TABLE && VRQ_HashToVector(L, copy.value.h, leaves)) {
                TObject dst, dims[2];
                VRQ_ForceTable(L, &dst, 0);
                VRQ_SetInt(L, &dims[0], precision > 0 ? precision : 1);
                VRQ_SetInt64(L, &dims[1], static_cast<int64_t>(leaves.size()) / (precision > 0 ? precision : 1));
                VRQ_Reshape(L, copy.value.h, dst.value.h, dims, 2);
                VRQ_Reshape(L, copy.value.h, dst.value.h, nullptr, 0);
                VRQ_Reindex(L, dst.value.h, &copy, 1);
                VRQ_FreeObjectContent(L, &dst);
            }
            if (copy.tag == VT_TABLE) VRQ_Reindex2(L, copy.value.h, copy.value.h);
        }
        VRQ_DeleteIndex2(L, &copy, &key, precision & 1);
    } catch (int) {
        // A new key in a locked table is the only language error here, and
        // decoded tables are never locked.
        fail("a table operation threw");
    }
    VRQ_FreeObjectContent(L, &copy);
}

// The runtime's reading of the bytes, with the text form and the Python
// objects of what it reads.
void runtime_paths(const uint8_t* data, size_t size, int precision) {
    VRQ_State L{};
    VRQ_SInit(&L);
    const int64_t start = L.memBytes;

    TObject value;
    if (VRQ_MemToObjS(&L, &value, data, size)) {
        check_text(&L, &value, precision);
        table_paths(&L, &value, precision);
        tolerate([&] { util::ObjToPy(&L, &value, nullptr); });
        TStream first;
        if (encode(&L, &value, first)) {
            TObject again;
            if (!VRQ_MemToObjS(&L, &again, first.data, first.size)) fail("an encoded value did not decode");
            TStream second;
            if (encode(&L, &again, second) && second.size != first.size)
                fail("a value changed size over a second round trip");
            VRQ_FreeObjectContent(&L, &again);
        }
    } else if (value.tag != VT_NIL) {
        fail("a failed decode left a value behind");
    }
    VRQ_FreeObjectContent(&L, &value);

    if (L.tables != nullptr) fail("a table outlived its value");
    if (L.memBytes - interned_bytes(L) != start) fail("value memory did not return to its start");
    VRQ_GCCollect(&L, 0);
    VRQ_SFreeAll(&L);
    if (L.memBytes != 0) fail("the state's memory did not return to zero");
}

// A run reply {"data": the bytes}.
std::string reply_with_data(const uint8_t* data, size_t size) {
    std::string reply;
    auto put = [&](const void* p, size_t n) { reply.append(static_cast<const char*>(p), n); };
    const int32_t pairs = 1, name = 4;
    const auto length = static_cast<int32_t>(size);
    reply += '\x05';
    put(&pairs, 4);
    reply += '\x06';
    put(&name, 4);
    put("data", 5);
    reply += '\x0b';
    put(&length, 4);
    put(data, size);
    return reply;
}

// Whether two decoded values are the same: one type at every place, equal
// numbers (NaN matching NaN, zeros by sign), texts and keys in one order.
bool same_value(PyObject* a, PyObject* b) {
    if (Py_TYPE(a) != Py_TYPE(b)) return false;
    if (PyFloat_CheckExact(a)) {
        const double x = PyFloat_AS_DOUBLE(a), y = PyFloat_AS_DOUBLE(b);
        return x != x ? y != y : x == y && std::signbit(x) == std::signbit(y);
    }
    if (PyList_CheckExact(a)) {
        if (PyList_GET_SIZE(a) != PyList_GET_SIZE(b)) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a); ++i)
            if (!same_value(PyList_GET_ITEM(a, i), PyList_GET_ITEM(b, i))) return false;
        return true;
    }
    if (PyDict_CheckExact(a)) {
        if (PyDict_GET_SIZE(a) != PyDict_GET_SIZE(b)) return false;
        Py_ssize_t i = 0, j = 0;
        PyObject *ka, *va, *kb, *vb;
        while (PyDict_Next(a, &i, &ka, &va) && PyDict_Next(b, &j, &kb, &vb))
            if (!same_value(ka, kb) || !same_value(va, vb)) return false;
        return true;
    }
    const int eq = PyObject_RichCompareBool(a, b, Py_EQ);
    if (eq < 0) fail("two decoded values could not be compared");
    return eq == 1;
}

// DecodeStream's direct reader against its runtime route.
void direct_reader(const uint8_t* data, size_t size) {
    py::object direct;
    if (!util::DecodePlainStream(data, size, &direct)) {
        if (PyErr_Occurred()) fail("the direct reader left a Python error set");
        return;
    }
    py::object through;
    try {
        through = util::DecodeStreamThroughValues(py::bytes(reinterpret_cast<const char*>(data), size),
                                                  py::bool_(false));
    } catch (const std::exception&) {
        fail("the direct reader took on a stream the runtime route refuses");
    }
    if (!same_value(direct.ptr(), through.ptr())) fail("the direct reader and the runtime route disagree");
}

// The client's readings of the bytes.
void python_paths(const uint8_t* data, size_t size, int precision) {
    direct_reader(data, size);
    tolerate([&] { util::DecodeStreamV2(py::bytes(reinterpret_cast<const char*>(data), size)); });

    VRResultValue result;
    result.FillFromReply(0, 0, reply_with_data(data, size));
    if (result.errorno != 0) fail("a reply around the data did not decode");
    tolerate([&] { result.value(py::bool_(false)); });
    tolerate([&] { result.value(py::bool_(true)); });
    tolerate([&] { result.stn(precision); });
    tolerate([&] { result.stream_v1(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Python keeps objects from one input to the next (free lists, caches),
    // so inputs often end with more allocations than frees without leaking,
    // and libFuzzer's leak check after each of them would scan the whole
    // heap every time. The runtime's memory is accounted exactly per input
    // above; the leak check at exit stays. A -detect_leaks on the command
    // line still wins, coming after this default.
    static std::vector<char*> args;
    static char perInputLeakCheck[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, perInputLeakCheck);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();

    // Keeps the runs fast: failed decodes write a log line each, which goes
    // nowhere here (an empty data directory writes nothing), and inputs may
    // declare fewer items without bytes than a real peer.
    setenv("VR_DATA_PATH", "", 0);
    VRQ_SetMaxStreamEmptyItems(4096);
    VRQ_SetMaxTextSize(kTextLimit);
    // Python's objects come from malloc, where the sanitizer sees them (and
    // the leak check sees what they hold); libFuzzer keeps its own signal
    // handlers.
    setenv("PYTHONMALLOC", "malloc", 1);
    py::initialize_interpreter(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    // Every precision the text form knows, one per input length.
    const int precision = static_cast<int>(size % 17) - 1;
    runtime_paths(data, size, precision);
    python_paths(data, size, precision);
    return 0;
}
