#include "client/requests/exec_args.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "client/convert/py_text.h"
#include "net/client_messages.h"
#include "net/thread_state.h"
#include "runtime/guards.h"
#include "runtime/lobject.h"
#include "runtime/stream_registry.h"
#include "runtime/tstream.h"
#include "runtime/value_stream.h"

namespace {

// Calls visit.text, visit.whole and visit.real for each system parameter
// of the run, in the order the server reads them; texts in GBK.
template <class Visit>
void ForEachSysParam(const ExecArgs& args, Visit& visit) {
    if (!args.stock.empty()) visit.text("StockID", util::UTF8ToGBK(args.stock));
    if (!args.cycle.empty()) visit.text("Cycle", util::UTF8ToGBK(args.cycle));
    if (args.time) visit.real("CurrentDate", *args.time);
    if (args.rate) visit.whole("bRate", *args.rate);
    if (args.rateday) visit.real("RateDay", *args.rateday);
    if (args.nday != 0) visit.whole("nDay", args.nday);
    if (args.precision) visit.whole("Precision", *args.precision);
    if (args.reportmode) visit.whole("ReportMode", *args.reportmode);
    if (args.emptymode) visit.whole("EmptyMode", *args.emptymode);
    if (args.viewpoint) visit.real("viewpoint", *args.viewpoint);
    if (args.bgrun != 0) visit.text("ResultName", util::UTF8ToGBK(args.resultname));
}

// Adds each parameter to the request table.
struct AddToTable {
    VRQ_State* L;
    TObject* request;
    void text(const char* name, const std::string& value) {
        c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, name, value.c_str());
    }
    void whole(const char* name, int value) { c_vrqAddExecuteFuncSysParam_INTEx(L, request, name, value); }
    void real(const char* name, double value) { c_vrqAddExecuteFuncSysParam_REALEx(L, request, name, value); }
};

// The run table written straight into the value stream, without building
// it: {"body": code, "sysparam": {"@FindRule@": 0, the parameters}}, with
// the bytes the stream writer makes of the table that AddToTable builds
// (keys interned texts, text values plain texts, each with its NUL; whole
// numbers 32 bits, reals unrounded; a table's pair count before its pairs).
// A text counts up to its first NUL, as the table's c_str() does.
//
// fits() turns false where the stream writer would refuse the table: a text
// beyond 2^31 - 1 bytes, a stream grown past the size limit before one of
// its values, nesting deeper than the depth limit. Such a table is left to
// the writer, which refuses it and reports as it always has.
class StreamedRun {
public:
    explicit StreamedRun(TStream& out) : out_(out) {}

    void begin(std::string_view code) {
        // The request table, its body, and the parameter table (three deep).
        fits_ = VRQ_GetMaxStreamDepth() >= 3;
        table(2);
        pair_key("body");
        put_text(VT_STRING, code);
        pair_key("sysparam");
        sysparam_count_at_ = out_.size + 1;
        table(0);
        whole("@FindRule@", 0);
    }
    void text(const char* name, const std::string& value) {
        pair_key(name);
        put_text(VT_STRING, std::string_view(value.c_str()));
        ++sysparams_;
    }
    void whole(const char* name, int value) {
        pair_key(name);
        put_scalar(VT_INT, &value, sizeof value);
        ++sysparams_;
    }
    void real(const char* name, double value) {
        pair_key(name);
        put_scalar(VT_DOUBLE, &value, sizeof value);
        ++sysparams_;
    }
    void end() { std::memcpy(out_.data + sysparam_count_at_, &sysparams_, sizeof sysparams_); }
    bool fits() const { return fits_; }

private:
    // The stream writer's check before each value it writes.
    void guard() {
        if (VRQ_CheckMaxStreamSize(static_cast<i64>(out_.size))) fits_ = false;
    }
    void table(std::uint32_t pairs) { put_scalar(VT_TABLE, &pairs, sizeof pairs); }
    void pair_key(const char* key) {
        guard();
        put_text(VT_LSTR, key);
        guard();
    }
    void put_scalar(unsigned char tag, const void* value, std::size_t size) {
        unsigned char cell[9];
        cell[0] = tag;
        std::memcpy(cell + 1, value, size);
        out_.Write(cell, static_cast<unsigned long>(size + 1));
    }
    void put_text(unsigned char tag, std::string_view text) {
        if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
            fits_ = false;
            return;
        }
        const auto length = static_cast<std::uint32_t>(text.size());
        put_scalar(tag, &length, sizeof length);
        out_.Write(text.data(), static_cast<unsigned long>(text.size()));
        out_.Write('\0');
    }

    TStream& out_;
    bool fits_ = true;
    u64 sysparam_count_at_ = 0;
    std::uint32_t sysparams_ = 0;
};

// The run table as a stream of its own; null when the stream writer would
// refuse it, or there was no memory for it.
std::unique_ptr<TStream, StreamRelease> StreamRun(const ExecArgs& args) {
    auto* stream = new TStream;
    try {
        VRQ_AddStrm(stream);
    } catch (...) {
        delete stream;  // not registered, so not the registry's to free
        throw;
    }
    std::unique_ptr<TStream, StreamRelease> body(stream);
    StreamedRun run(*body);
    try {
        const std::string code = util::UTF8ToGBK(args.code);
        run.begin(std::string_view(code.c_str()));
        ForEachSysParam(args, run);
    } catch (...) {
        return nullptr;  // no room: the writer's way reports it
    }
    if (!run.fits()) return nullptr;
    run.end();
    return body;
}

}  // namespace

RunRequest BuildExecRequest(const ExecArgs& args) {
    RunRequest out;
    out.event_name = args.event_name;
    out.body = StreamRun(args);
    if (out.body) return out;
    // Refused: the writer says so, as it would have.
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* request = c_vrqCreateExecuteFuncObjEx(L, util::UTF8ToGBK(args.code).c_str());
    if (request == nullptr) throw std::bad_alloc();
    GuardTObject free_request(L, request, true);
    AddToTable add{L, request};
    ForEachSysParam(args, add);
    SerialiseRun(L, request, out);
    return out;
}
