#include "module/client_class.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/awaitable.h"
#include "client/client.h"
#include "client/result_value.h"

namespace py = pybind11;

namespace pyvrq {

namespace {

using Param = std::pair<const char*, const char*>;  // name, meaning

constexpr Param kUser{"user", "用户名"};
constexpr Param kPassword{"password", "密码"};
constexpr Param kHost{"host", "服务器地址"};
constexpr Param kPort{"port", "端口"};
constexpr Param kProxyHost{"proxy_host", "代理服务器地址"};
constexpr Param kProxyPort{"proxy_port", "代理服务器端口"};
constexpr Param kProxyUser{"proxy_user", "代理用户名"};
constexpr Param kProxyPassword{"proxy_password", "代理密码"};
constexpr Param kUrl{"url", "HTTP地址"};
constexpr Param kIni{"ini", "INI文件名"};

const char* PythonType(const Param& p) {
    return p == kPort || p == kProxyPort ? "int" : "str";
}

// The parameters of the five constructors, in the order they are tried.
const std::vector<Param> kForms[] = {
    {kUser, kPassword, kHost, kPort},
    {kUser, kPassword, kHost, kPort, kProxyHost, kProxyPort},
    {kUser, kPassword, kHost, kPort, kProxyHost, kProxyPort, kProxyUser, kProxyPassword},
    {kUrl, kUser, kPassword, kProxyHost, kProxyPort, kProxyUser, kProxyPassword},
    {kIni},
};

// The docstring of one constructor: its signature line, the summary and a
// line per parameter. The signature line of the HTTP form has always read
// "rul" for its first parameter.
std::string ConstructorDoc(const std::vector<Param>& params) {
    std::string signature = "__init__(self: pyVRQ.Client";
    std::string lines;
    for (const Param& p : params) {
        signature += std::string(", ") + (p == kUrl ? "rul" : p.first) + ": " + PythonType(p);
        lines += std::string("\n") + p.first + ": " + p.second;
    }
    return signature + ") -> None\n\n构造函数。\n\nParameters:" + lines;
}

// The binding layer's own mismatch error would quote the arguments, and so
// the passwords among them; this one lists the accepted forms only.
[[noreturn]] void RefuseArguments() {
    std::string text =
        "Client(): incompatible constructor arguments (their values are not shown). The following argument types "
        "are supported:";
    int number = 0;
    for (const auto& form : kForms) {
        text += "\n    " + std::to_string(++number) + ". Client(";
        for (const Param& p : form) text += std::string(&p == form.data() ? "" : ", ") + p.first + ": " + PythonType(p);
        text += ")";
    }
    throw py::type_error(text);
}

void DefConstructors(py::class_<Client>& c) {
    using S = const std::string&;
    c.def(py::init<S, S, S, int32_t>(), ConstructorDoc(kForms[0]).c_str());
    c.def(py::init<S, S, S, int32_t, S, int32_t>(), ConstructorDoc(kForms[1]).c_str());
    c.def(py::init<S, S, S, int32_t, S, int32_t, S, S>(), ConstructorDoc(kForms[2]).c_str());
    c.def(py::init<S, S, S, S, int32_t, S, S>(), ConstructorDoc(kForms[3]).c_str());
    c.def(py::init<S>(), ConstructorDoc(kForms[4]).c_str());
    // Tried last: whatever the five above refused.
    c.def(py::init([](const py::args&, const py::kwargs&) -> Client* { RefuseArguments(); }));
}

// The summary and the parameters of exec's docstring, after its signature
// line.
constexpr const char* kExecParameters =
    "\n\nParameters:\n"
    "code: 要执行的代码\n"
    "service: 服务节点，例如生产服务的名称\n"
    "timeout: 超时时间，单位毫秒\n"
    "bgrun: 1表示委托执行\n"
    "stock: 当前股票代码\n"
    "cycle: 当前周期\n"
    "time: 当前时间，可以是datetime、int（如20191001）或str（如'2019-10-01 14:03:01'）\n"
    "rate: 除权方式\n"
    "rateday: 除权基准日，形式同time，0表示最后交易日，-1表示上市日\n"
    "nday: 设置nday\n"
    "precision: 实数的小数位数\n"
    "reportmode: 报告期数据的规则\n"
    "emptymode: 空记录的模式\n"
    "viewpoint: 观察点时间，形式同time";

constexpr const char* kExecSignature =
    "(self: pyVRQ.Client, code: str, service: str = '', timeout: int = 0, bgrun: int = 0, stock: str = '', "
    "cycle: str = '', time: object = None, rate: int = 0, rateday: object = None, nday: int = 0, "
    "precision: object = None, reportmode: object = None, emptymode: object = None, viewpoint: object = None)";

std::string ExecDoc(const char* name, const char* result, const char* summary) {
    return std::string(name) + kExecSignature + " -> " + result + "\n\n" + summary + kExecParameters;
}

// exec and its asynchronous twin: the code by position or keyword, the rest
// by keyword.
template <class Method>
void DefExecForm(py::class_<Client>& c, const char* name, Method method, const std::string& doc) {
    const py::none none;
    c.def(name, method, py::arg("code"), py::kw_only(), py::arg("service") = "", py::arg("timeout") = 0,
          py::arg("bgrun") = 0, py::arg("stock") = "", py::arg("cycle") = "", py::arg("time") = none,
          py::arg("rate") = none, py::arg("rateday") = none, py::arg("nday") = 0, py::arg("precision") = none,
          py::arg("reportmode") = none, py::arg("emptymode") = none, py::arg("viewpoint") = none,
          py::arg("resultname") = "", doc.c_str());
}

// The requests whose signatures stay hidden: exec, then its asynchronous
// twin, then call and query with their twins.
void DefExec(py::class_<Client>& c) {
    DefExecForm(c, "exec", &Client::exec, ExecDoc("exec", "VRResultValue", "执行任意代码，返回结果。"));
    DefExecForm(c, "async_exec", &Client::async_exec,
                ExecDoc("async_exec", "Awaitable", "异步执行任意代码，返回结果。"));
}

void DefMembers(py::class_<Client>& c) {
    c.def("login", &Client::login, "登录，返回1表示登录成功，否则会返回错误信息");
    c.def("is_logined", &Client::is_logined, "是否已经登录");
    c.def("is_closed", &Client::is_closed, "是否已经关闭连接");
    c.def("async_login", &Client::async_login, "异步登录，返回1表示登录成功，否则会返回错误信息");
    c.def("async_logout", &Client::async_logout, "异步注销");
    c.def("task_list", &Client::task_list, "列出异步任务");
    c.def("task_cancel", &Client::task_cancel, "取消异步任务");
    c.def("logout", &Client::logout, "注销");
    c.def("default_service", &Client::default_service, py::arg("service") = py::none(),
          "指定、返回默认执行的服务节点");
    c.def("server_list", &Client::server_list, "返回服务节点列表");
    c.def("TEST_disconnect", &Client::TEST_disconnect);
    c.def("TEST_block_ip", &Client::TEST_block_ip);
    c.def("last_error", &Client::last_error);
    c.def_property_readonly("userConfig", &Client::user_config);
}

}  // namespace

void RegisterClient(py::module_& m) {
    py::options options;
    py::class_<Client> c(m, "Client");
    options.disable_function_signatures();
    DefConstructors(c);
    DefExec(c);
    options.enable_function_signatures();
    DefMembers(c);
}

}  // namespace pyvrq
