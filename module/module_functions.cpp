/*
 * Binds the module's free functions to Python, here as thin lambdas over the util and client
 * layers. Those bound here go through Def, so an argument that pybind11 cannot convert is named in
 * the error. Rules that a parameter type cannot express are checked inside the lambda, before the
 * client function is called. RegisterModuleFunctions runs these binders together with those
 * declared in other headers.
 */
#include "module/module_functions.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "client/network_threads.h"
#include "client/server_requests/proc_table.h"
#include "client/convert/py_dates.h"
#include "client/py_password.h"
#include "module/encode_functions.h"
#include "module/named_arguments.h"
#include "module/object_arguments.h"
#include "module/stream_functions.h"
#include "module/whole_number.h"

namespace py = pybind11;

namespace pyvrq {

namespace {

void DefDatetimeToDouble(py::module_& m) {
    Def(
        m, "DatetimeToDouble",
        [](const util::DatetimeArg& dt, int tz) { return util::DatetimeToDouble(dt.value, tz); }, py::arg(),
        py::arg("tz") = 8, "转换python的datetime类型到VRQ的时间类型，时间精度到毫秒。");
}

void DefDoubleToDatetime(py::module_& m) {
    Def(
        m, "DoubleToDatetime", [](double x) { return util::DoubleToDatetime(x); },
        "转换VRQ的时间类型到python的datetime类型，时间精度到毫秒。");
}

void DefParseTime(py::module_& m) {
    Def(m, "ParseTime", [](const py::object& x) {
        // The parameter is any object, so its type is checked by hand before parsing. These rules
        // leave out None and a float day number.
        CheckTime(x, "ParseTime", "arg0", TimeRules{.float_day = false, .optional = false});
        return util::DatetimeArg{
            util::ParseLocalTime(x, {.name = "arg0", .function = "ParseTime", .day_number = false})};
    });
}

void DefRegisterProc(py::module_& m) {
    Def(
        m, "register_proc",
        [](std::string name, py::function f) {
            // Null means that the name is acceptable. Otherwise the returned text completes the
            // ValueError, and nothing is registered.
            if (const char* refusal = ProcNameRefusal(name))
                throw py::value_error(std::string("register_proc(): argument 'arg0' ") + refusal);
            register_proc(std::move(name), std::move(f));
        },
        "注册echo、rdo类似的方法，方便调用。*注意：方法名是大小写相关的*。");
}

void DefCrc32(py::module_& m) {
    Def(
        m, "crc32",
        [](const std::string& name, const py::bytes& data) -> std::uint32_t { return util::crc(name, data); },
        "计算CRC32");
}

void DefStartNetworkThreads(py::module_& m) {
    // Any int arrives, so that one beyond 32 bits gets the range error too
    // (and one below 0, however large, starts nothing).
    Def(
        m, "start_network_threads",
        [](const WholeNumber& n) {
            // Clamping keeps the narrowing cast from wrapping: 4294967297 would turn into 1, but
            // goes on as 2147483647, and a large negative number stays negative.
            start_network_threads(static_cast<int>(std::clamp<int64_t>(n.value, INT_MIN, INT_MAX)));
        },
        "启动网络处理线程");
}

}  // namespace

void RegisterModuleFunctions(py::module_& m) {
    DefDatetimeToDouble(m);
    DefDoubleToDatetime(m);
    DefDataFrameDiff(m);
    DefDataFrameToVRArray(m);
    DefParseTime(m);
    DefEncodeStream(m);
    DefDecodeStream(m);
    DefDecodeStreamV2(m);
    DefRegisterProc(m);
    DefCrc32(m);
    DefStartNetworkThreads(m);
}

}  // namespace pyvrq
