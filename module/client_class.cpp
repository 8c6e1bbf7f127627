/*
 * Exposes Client to Python: its constructors, the exec, call and query requests, the stored-key
 * requests and the session methods. A table of constructor forms feeds both the docstrings and the
 * error raised when no form fits, so the two agree on names and types. Each of exec, call and
 * query shares one template with its asynchronous twin; the template checks the Python arguments
 * under the method's own name and then calls the member function it was given. Handwritten
 * docstrings and generated signatures are kept apart by switching pybind11's options between the
 * groups, so the order of registration matters.
 */
#include "module/client_class.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/async/awaitable.h"
#include "client/client.h"
#include "client/port_range.h"
#include "client/results/result_value.h"
#include "module/call_keywords.h"
#include "module/collected_type.h"
#include "module/keyword_calls.h"
#include "module/named_arguments.h"
#include "module/no_pickle.h"
#include "module/object_arguments.h"
#include "module/request_docs.h"
#include "module/whole_number.h"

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
    // Comparing two pairs of char pointers compares addresses, not text. It works because the
    // entries of kForms are copies of the constants above and keep their pointers. A Param written
    // out afresh with the text "port" might not match and would then be shown as str.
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
    // For the INI form this gives "__init__(self: pyVRQ.Client, ini: str) -> None", then the
    // summary and the one line for ini. The text holds a full signature, so it must be used while
    // generated signatures are off.
    std::string signature = "__init__(self: pyVRQ.Client";
    std::string lines;
    for (const Param& p : params) {
        // Only the signature line gets the odd spelling; the parameter's own line below still says
        // url. The comparison is again by address, as in PythonType.
        signature += std::string(", ") + (p == kUrl ? "rul" : p.first) + ": " + PythonType(p);
        lines += std::string("\n") + p.first + ": " + p.second;
    }
    return signature + ") -> None\n\n构造函数。\n\nParameters:" + lines;
}

// When the arguments are as many as one form takes, the first of them that
// does not convert, as a line of its own; otherwise nothing. Only types are
// named, never values.
std::string MisfitArgument(const py::args& args) {
    for (const auto& form : kForms) {
        // The forms take 4, 6, 8, 7 and 1 arguments, all different, so the count alone picks at
        // most one form. Three arguments match none, and the result is empty. A new form with a
        // count already in use would make this choice ambiguous.
        if (form.size() != args.size()) continue;
        for (std::size_t i = 0; i < form.size(); ++i) {
            const py::handle value = args[i];
            const std::string where = std::string("Client(): argument '") + form[i].first + "'";
            if (std::string(PythonType(form[i])) == "int") {
                // Loads with implicit conversion allowed, as pybind11's last pass over the
                // overloads does, so an argument that the constructor would have accepted is not
                // blamed. For four arguments whose last is the str "x", the first three pass and
                // the line names port as having to be int.
                if (!py::detail::make_caster<WholeNumber>().load(value, true))
                    return where + " must be int, not " + TypeOf(value) + "\n";
            } else if (!py::detail::make_caster<std::string>().load(value, true)) {
                // A str can fail this conversion only by not encoding, for example when it holds a
                // lone surrogate such as U+D800. Calling it "not str" would then be misleading, so
                // it gets a message of its own.
                if (PyUnicode_Check(value.ptr())) return where + " is not valid text (it cannot be encoded as UTF-8)\n";
                return where + " must be str, not " + TypeOf(value) + "\n";
            }
        }
    }
    return "";
}

// The binding layer's own mismatch error would quote the arguments, and so
// the passwords among them; this one lists the accepted forms only.
[[noreturn]] void RefuseArguments(const py::args& args, const py::kwargs& kwargs) {
    // With keywords present the number of positional arguments no longer tells which form was
    // meant, so the specific line is left out and only the list is given. MisfitArgument ends its
    // line with a newline, which puts the general sentence on the next one.
    std::string text = (kwargs.empty() ? MisfitArgument(args) : std::string()) +
                       "Client(): incompatible constructor arguments (their values are not shown). The following "
                       "argument types are supported:";
    int number = 0;
    for (const auto& form : kForms) {
        text += "\n    " + std::to_string(++number) + ". Client(";
        // The address test finds the first parameter, which gets no comma before it. The loop
        // variable must stay a reference for this: a copy would never have the address of the
        // vector's first element. The last form reads "5. Client(ini: str)".
        for (const Param& p : form) text += std::string(&p == form.data() ? "" : ", ") + p.first + ": " + PythonType(p);
        text += ")";
    }
    throw py::type_error(text);
}

// Ports arrive as ints of any size and are checked here, so that one beyond
// 32 bits is refused like any other port out of range.
int32_t ServerPort(const WholeNumber& port) { return CheckedPort(port.value, "argument 'port'"); }
int32_t ProxyPort(const WholeNumber& port) { return CheckedProxyPort(port.value, "argument 'proxy_port'"); }

void DefConstructors(py::class_<Client>& c) {
    using S = const std::string&;
    using P = const WholeNumber&;
    // pybind11 tries constructors in the order they are defined and passes on to the next only
    // when the arguments do not convert. A port that converts but is refused by ServerPort raises
    // straight away, so the caller sees the range error and not the list of forms. No parameter is
    // named here, so a call with keywords falls through to the last constructor. The docstring is
    // a temporary, which is enough because pybind11 copies it.
    c.def(py::init([](S user, S password, S host, P port) {
              return std::make_unique<Client>(user, password, host, ServerPort(port));
          }),
          ConstructorDoc(kForms[0]).c_str());
    // The proxy forms check both ports before the Client is made, so a refused one leaves no
    // half-built object behind.
    c.def(py::init([](S user, S password, S host, P port, S proxy_host, P proxy_port) {
              return std::make_unique<Client>(user, password, host, ServerPort(port), proxy_host,
                                              ProxyPort(proxy_port));
          }),
          ConstructorDoc(kForms[1]).c_str());
    c.def(py::init([](S user, S password, S host, P port, S proxy_host, P proxy_port, S proxy_user,
                      S proxy_password) {
              return std::make_unique<Client>(user, password, host, ServerPort(port), proxy_host,
                                              ProxyPort(proxy_port), proxy_user, proxy_password);
          }),
          ConstructorDoc(kForms[2]).c_str());
    // Takes seven arguments against the eight of the form above, since the address replaces host
    // and port. There is no server port to check, only the proxy's.
    c.def(py::init([](S url, S user, S password, S proxy_host, P proxy_port, S proxy_user, S proxy_password) {
              return std::make_unique<Client>(url, user, password, proxy_host, ProxyPort(proxy_port),
                                              proxy_user, proxy_password);
          }),
          ConstructorDoc(kForms[3]).c_str());
    // Has no port to check, so the Client constructor is bound directly without a lambda.
    c.def(py::init<S>(), ConstructorDoc(kForms[4]).c_str());
    // Tried last: whatever the five above refused.
    c.def(py::init([](const py::args& args, const py::kwargs& kwargs) -> Client* { RefuseArguments(args, kwargs); }));
}

constexpr const char* kExecSignature =
    "(self: pyVRQ.Client, code: str, service: str = '', timeout: int = 0, bgrun: int = 0, stock: str = '', "
    "cycle: str = '', time: object = None, rate: int = 0, rateday: object = None, nday: int = 0, "
    "precision: object = None, reportmode: object = None, emptymode: object = None, viewpoint: object = None)";

// Shared by exec and async_exec, which differ only in name, result type and summary. An option
// added to DefExecForm needs its place in the signature above and its line in this list, as
// nothing ties them together.
std::string ExecDoc(const char* name, const char* result, const char* summary) {
    return RequestDoc(name, kExecSignature, result, summary,
                      {kCodeLine, kServiceLine, kTimeoutLine, kBgrunLine, kStockLine, kCycleLine, kTimeLine,
                       kRateLine, kRatedayLine, kNdayLine, kPrecisionLine, kReportmodeLine, kEmptymodeLine,
                       kViewpointLine});
}

constexpr const char* kCallSignature =
    "(self: pyVRQ.Client, func: str, *args, stock: str = '', cycle: str = '', time: object = None, rate: int = 0, "
    "rateday: object = None, nday: int = 0, precision: object = None, reportmode: object = None, "
    "emptymode: object = None, viewpoint: object = None, code: str = '', service: str = '', timeout: int = 0, "
    "bgrun: int = 0)";

std::string CallDoc(const char* name, const char* result, const char* summary) {
    return RequestDoc(name, kCallSignature, result, summary,
                      {kFuncLine, kStockLine, kCycleLine, kTimeLine, kRateLine, kRatedayLine, kNdayLine,
                       kPrecisionLine, kReportmodeLine, kEmptymodeLine, kViewpointLine, kDeclarationsLine,
                       kServiceLine, kTimeoutLine, kBgrunLine});
}

constexpr const char* kQuerySignature =
    "(self: pyVRQ.Client, stock: object, cycle: object, begin_time: object, end_time: object, rate: int = 0, "
    "rateday: object = None, precision: object = None, viewpoint: object = None, service: str = '', "
    "timeout: int = 0, fields: object = None, cyclefilter: object = None)";

// The list keeps a line for nday, which query does not take.
std::string QueryDoc(const char* name, const char* result, const char* summary) {
    // The signature is handwritten, so a change to the parameters in DefQueryForm has to be
    // repeated there. Both query and async_query take their text from here.
    return RequestDoc(name, kQuerySignature, result, summary,
                      {kStockLine, kCycleLine, kBeginTimeLine, kEndTimeLine, kRateLine, kRatedayLine, kNdayLine,
                       kPrecisionLine, kViewpointLine, kServiceLine, kTimeoutLine, kFieldsLine, kCyclefilterLine});
}

// exec and its asynchronous twin: the code by position or keyword, the rest
// by keyword. The arguments taken as any object are checked before the
// request is built, so that a wrong one is named.
template <class Method>
void DefExecForm(py::class_<Client>& c, const char* name, Method method, const std::string& doc) {
    const py::none none;
    // The lambda lives as long as the Python method, and it copies the name as a bare pointer.
    // Callers must therefore pass a string that is never freed, as the literals in DefExec are.
    // The doc string, by contrast, is only needed during the definition.
    DefKeywordMethod(
        c, name,
        [method, name](Client& self, const std::string& code, const std::string& service, int timeout, int bgrun,
                       const std::string& stock, const std::string& cycle, const py::object& time,
                       const py::object& rate, const py::object& rateday, int nday, const py::object& precision,
                       const py::object& reportmode, const py::object& emptymode, const py::object& viewpoint,
                       const std::string& resultname) {
            // Unlike the batch's exec, this one takes rate as an object with None as its default,
            // so that a rate left out can be told from a rate of 0. That also means its type and
            // 32-bit range must be checked by hand.
            CheckOptionalInt32(rate, name, "rate");
            CheckExecOptions(name, time, rateday, precision, reportmode, emptymode, viewpoint);
            // Both twins are called through this one line, so exec and async_exec must keep the
            // same parameters in the same order. The lambda's result type follows the method
            // given.
            return (self.*method)(code, service, timeout, bgrun, stock, cycle, time, rate, rateday, nday, precision,
                                  reportmode, emptymode, viewpoint, resultname);
        },
        py::arg("code"), py::kw_only(), py::arg("service") = "", py::arg("timeout") = 0, py::arg("bgrun") = 0,
        py::arg("stock") = "", py::arg("cycle") = "", py::arg("time") = none, py::arg("rate") = none,
        py::arg("rateday") = none, py::arg("nday") = 0, py::arg("precision") = none, py::arg("reportmode") = none,
        py::arg("emptymode") = none, py::arg("viewpoint") = none, py::arg("resultname") = "", doc.c_str());
}

// query and its asynchronous twin: every parameter by keyword, the first
// four required.
template <class Method>
void DefQueryForm(py::class_<Client>& c, const char* name, Method method, const std::string& doc) {
    const py::none none;
    // Starting the list with kw_only makes every argument after self a keyword: query(stock=...)
    // can match, while passing the stock by position is refused with TypeError.
    DefKeywordMethod(
        c, name,
        [method, name](Client& self, const py::object& stock, const py::object& cycle, const py::object& begin_time,
                       const py::object& end_time, int rate, const py::object& rateday, const py::object& precision,
                       const py::object& viewpoint, const std::string& service, int timeout,
                       const py::object& fields, const py::object& cyclefilter) {
            // The objects are told apart by their place in the braces, so the order must not
            // change. stock is absent because it is handled by the wrapper below.
            CheckQueryObjects(name, {cycle, begin_time, end_time, rateday, precision, viewpoint, fields, cyclefilter},
                              false);
            // The request is built and made inside the wrapper, so a value that turns out not to
            // convert on the way is reported under the name stock.
            return NamingRefusedValues(name, "stock", [&] {
                return (self.*method)(stock, cycle, begin_time, end_time, rate, rateday, precision, viewpoint, service,
                                      timeout, fields, cyclefilter);
            });
        },
        py::kw_only(), py::arg("stock"), py::arg("cycle"), py::arg("begin_time"), py::arg("end_time"),
        py::arg("rate") = 0, py::arg("rateday") = none, py::arg("precision") = none, py::arg("viewpoint") = none,
        py::arg("service") = "", py::arg("timeout") = 0, py::arg("fields") = none, py::arg("cyclefilter") = none,
        doc.c_str());
}

// call and its asynchronous twin: the function name unnamed, everything
// else through *args and **kwargs, whose keywords are checked first.
template <class Method>
void DefCallForm(py::class_<Client>& c, const char* name, Method method, const std::string& doc) {
    Def(
        c, name,
        [method, name](Client& self, const std::string& func, const py::args& args, const py::kwargs& kwargs) {
            // Uses the Client's set, in which key is unknown: call("f", key="a") raises TypeError
            // here, although the batch's call accepts it. Because kwargs is passed on whole, this
            // is the place where a misspelt keyword is caught.
            CheckCallKeywords(kwargs, name, CallKeywordSet::client);
            // Passes null because a refused value may sit among the positional arguments or the
            // keywords, so there is no one name to give.
            return NamingRefusedValues(name, nullptr, [&] { return (self.*method)(func, args, kwargs); });
        },
        doc.c_str());
}

// The requests whose signatures stay hidden: exec, then its asynchronous
// twin, then call and query with their twins. call takes the function name
// unnamed and everything else through *args and **kwargs.
void DefExec(py::class_<Client>& c) {
    // The docstrings built here begin with their own signature lines, so RegisterClient must call
    // this while generated signatures are off.
    DefExecForm(c, "exec", &Client::exec, ExecDoc("exec", "VRResultValue", "执行任意代码，返回结果。"));
    DefExecForm(c, "async_exec", &Client::async_exec,
                ExecDoc("async_exec", "Awaitable", "异步执行任意代码，返回结果。"));
    DefCallForm(c, "call", &Client::call, CallDoc("call", "VRResultValue", "调用函数并返回结果。"));
    DefCallForm(c, "async_call", &Client::async_call,
                CallDoc("async_call", "Awaitable", "异步调用函数并返回结果。"));
    DefQueryForm(c, "query", &Client::query, QueryDoc("query", "VRResultValue", "查询数据。"));
    DefQueryForm(c, "async_query", &Client::async_query, QueryDoc("async_query", "Awaitable", "异步查询数据。"));
}

// upload or its asynchronous twin; a value in data that the conversion
// refuses raises naming data.
template <class Method>
auto UploadNamingData(const char* name, Method method) {
    // The name and the method pointer are captured by value because the lambda outlives this
    // function. type, key and timeout are converted by pybind11 before the body runs; data is the
    // one argument still of any type, hence the fixed name "data" for both twins.
    return [name, method](Client& self, int type, const std::string& key, const py::object& data, int timeout) {
        return NamingRefusedValues(name, "data", [&] { return (self.*method)(type, key, data, timeout); });
    };
}

// The stored-key requests, then their asynchronous twins with the same
// parameters, by position or keyword.
void DefKeys(py::class_<Client>& c) {
    // Neither has a default, so both are required. Each definition below copies them, which lets
    // one pair serve the plain and the asynchronous requests and keeps their keyword names the
    // same.
    const auto type = py::arg("type");
    const auto key = py::arg("key");
    Def(c, "download_list", &Client::download_list, type, py::arg("timeout") = 0, "按指定的类型下载列表");
    // crc and timeout can be left out, and then arrive as 0. The defaults are repeated in
    // async_download below and should be changed in both.
    Def(c, "download", &Client::download, type, key, py::arg("crc") = 0, py::arg("timeout") = 0, "下载指定数据");
    Def(c, "upload", UploadNamingData("upload", &Client::upload), type, key, py::arg("data"), py::arg("timeout") = 0, "上传数据");
    Def(c, "remove", &Client::remove, type, key, py::arg("timeout") = 0, "删除指定数据");
    Def(c, "async_download_list", &Client::async_download_list, type, py::arg("timeout") = 0,
        "异步按指定的类型下载列表");
    Def(c, "async_download", &Client::async_download, type, key, py::arg("crc") = 0, py::arg("timeout") = 0,
        "异步下载指定数据");
    Def(c, "async_upload", UploadNamingData("async_upload", &Client::async_upload), type, key, py::arg("data"), py::arg("timeout") = 0, "异步上传数据");
    Def(c, "async_remove", &Client::async_remove, type, key, py::arg("timeout") = 0, "异步删除指定数据");
}

void DefMembers(py::class_<Client>& c) {
    Def(c, "admin", &Client::admin, "执行admin命令");
    Def(c, "login", &Client::login, "登录，返回1表示登录成功，否则会返回错误信息");
    Def(c, "is_logined", &Client::is_logined, "是否已经登录");
    Def(c, "is_closed", &Client::is_closed, "是否已经关闭连接");
    Def(c, "async_admin", &Client::async_admin, "异步执行admin命令");
    Def(c, "async_login", &Client::async_login, "异步登录，返回1表示登录成功，否则会返回错误信息");
    Def(c, "async_logout", &Client::async_logout, "异步注销");
    // Both show `object` as their result type.
    Def(c, "task_list", [](Client& self) -> py::object { return self.task_list(); }, "列出异步任务");
    // The key is an opaque pointer on the C++ side. pybind11 fills it from a capsule and turns
    // None into a null pointer, while an int or a str does not convert and raises TypeError.
    Def(c, "task_cancel", [](Client& self, void* key) -> py::object { return self.task_cancel(key); }, "取消异步任务");
    Def(c, "logout", &Client::logout, "注销");
    Def(c, "set_callback", &Client::set_callback, "设置rdo2的回调函数");
    Def(c, "list_bgrun", &Client::list_bgrun, "列出所有委托执行");
    Def(c, "stop_bgrun", &Client::stop_bgrun, "停止指定的委托执行任务");
    // With no argument given, the method receives None, which keeps such a call apart from one
    // that names a service.
    Def(c, "default_service", &Client::default_service, py::arg("service") = py::none(),
        "指定、返回默认执行的服务节点");
    Def(c, "server_list", &Client::server_list, "返回服务节点列表");
    Def(c, "TEST_disconnect", &Client::TEST_disconnect);
    Def(c, "TEST_block_ip", &Client::TEST_block_ip);
    Def(c, "last_error", &Client::last_error);
    // Called from here so that the stored-key requests are also defined while generated signatures
    // are on; their docstrings hold a summary only.
    DefKeys(c);
    // Defined without a setter, so assigning to userConfig from Python raises AttributeError.
    c.def_property_readonly("userConfig", &Client::user_config);
}

}  // namespace

void RegisterClient(py::module_& m) {
    // Puts the earlier docstring settings back on leaving the function, also when a definition
    // throws, so other classes are not affected by the switches below.
    py::options options;
    py::class_<Client> c(m, "Client", CollectedType<std::unique_ptr<Client>>());
    // The constructors and the exec, call and query requests bring handwritten signature lines;
    // with generated ones left on, their help would show two.
    options.disable_function_signatures();
    DefConstructors(c);
    DefExec(c);
    // Has to come before DefMembers, whose docstrings describe the method but not its parameters.
    // pybind11 reads the setting when a method is defined, so moving a definition across this line
    // changes its help text.
    options.enable_function_signatures();
    DefMembers(c);
    RefusePickling(c);
}

}  // namespace pyvrq
