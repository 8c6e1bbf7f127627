#include "client/requests/exec_args.h"

#include <new>

#include "client/convert/py_text.h"
#include "net/client_messages.h"
#include "net/thread_state.h"
#include "runtime/guards.h"

namespace {

// The system parameters of the run, in the order the server reads them.
void AddExecSysParams(VRQ_State* L, TObject* request, const ExecArgs& args) {
    if (!args.stock.empty())
        c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "StockID", util::UTF8ToGBK(args.stock).c_str());
    if (!args.cycle.empty())
        c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "Cycle", util::UTF8ToGBK(args.cycle).c_str());
    if (args.time) c_vrqAddExecuteFuncSysParam_REALEx(L, request, "CurrentDate", *args.time);
    if (args.rate) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "bRate", *args.rate);
    if (args.rateday) c_vrqAddExecuteFuncSysParam_REALEx(L, request, "RateDay", *args.rateday);
    if (args.nday != 0) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "nDay", args.nday);
    if (args.precision) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "Precision", *args.precision);
    if (args.reportmode) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "ReportMode", *args.reportmode);
    if (args.emptymode) c_vrqAddExecuteFuncSysParam_INTEx(L, request, "EmptyMode", *args.emptymode);
    if (args.viewpoint) c_vrqAddExecuteFuncSysParam_REALEx(L, request, "viewpoint", *args.viewpoint);
    if (args.bgrun != 0)
        c_vrqAddExecuteFuncSysParam_SZSTREx(L, request, "ResultName", util::UTF8ToGBK(args.resultname).c_str());
}

}  // namespace

RunRequest BuildExecRequest(const ExecArgs& args) {
    VRQ_State* L = VRQ_GetGlobalL();
    RunRequest out;
    out.event_name = args.event_name;
    TObject* request = c_vrqCreateExecuteFuncObjEx(L, util::UTF8ToGBK(args.code).c_str());
    if (request == nullptr) throw std::bad_alloc();
    GuardTObject free_request(L, request, true);
    AddExecSysParams(L, request, args);
    SerialiseRun(L, request, out);
    return out;
}
