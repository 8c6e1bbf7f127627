#include "module/call_keywords.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "module/object_arguments.h"

namespace py = pybind11;

namespace pyvrq {

namespace {

using Check = void (*)(py::handle value, const char* function, const char* name);

struct Keyword {
    std::string_view name;
    Check check;
};

void Text(py::handle v, const char* f, const char* n) { CheckText(v, f, n); }
void Str(py::handle v, const char* f, const char* n) { CheckStr(v, f, n); }
void Int(py::handle v, const char* f, const char* n) { CheckInt32(v, f, n, false); }
void IntOrNone(py::handle v, const char* f, const char* n) { CheckInt32(v, f, n, true); }
// The same rules as exec's: a time's int of any size within 64 bits, a
// rate day's and a view point's within 32.
void Time(py::handle v, const char* f, const char* n) { CheckTime(v, f, n, TimeRules{.optional = false}); }
void Day(py::handle v, const char* f, const char* n) {
    CheckTime(v, f, n, TimeRules{.int32 = true, .optional = false});
}
void Datetime(py::handle v, const char* f, const char* n) {
    CheckTime(v, f, n, TimeRules{.optional = false, .datetime_only = true});
}
void Anything(py::handle, const char*, const char*) {}

// The keywords of Client.call, in the order the request reads them
// (currentstockarr is taken and not used).
constexpr Keyword kKeywords[] = {
    {"cycle", Text},      {"time", Time},           {"rate", Int},       {"rateday", Day},
    {"precision", Int},   {"viewpoint", Day},       {"reportmode", Int}, {"emptymode", Int},
    {"cyclefilter", IntOrNone}, {"code", Text},     {"service", Text},   {"timeout", Int},
    {"bgrun", Int},       {"debug", Anything},      {"stock", Text},     {"nday", Int},
    {"currentstockarr", Anything},
};

// What Batch.call takes otherwise: a view point as a datetime only, and the
// task's key. (It takes timeout and bgrun too, and does not use them.)
constexpr Keyword kBatchKeywords[] = {{"viewpoint", Datetime}, {"key", Str}};

template <std::size_t N>
const Keyword* Find(const Keyword (&table)[N], std::string_view name) {
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const Keyword& k) { return k.name == name; });
    return it == std::end(table) ? nullptr : it;
}

const Keyword* Find(CallKeywordSet set, std::string_view name) {
    if (set == CallKeywordSet::batch)
        if (const Keyword* keyword = Find(kBatchKeywords, name)) return keyword;
    return Find(kKeywords, name);
}

}  // namespace

void CheckCallKeywords(const py::dict& kwargs, const char* function, CallKeywordSet set) {
    // A snapshot of the items: the checks may run Python code (__index__).
    const py::list items = py::reinterpret_steal<py::list>(PyDict_Items(kwargs.ptr()));
    if (!items) throw py::error_already_set();
    for (const py::handle item : items) {
        const py::handle key = PyTuple_GET_ITEM(item.ptr(), 0);
        const py::handle value = PyTuple_GET_ITEM(item.ptr(), 1);
        Py_ssize_t size = 0;
        const char* text = PyUnicode_Check(key.ptr()) ? PyUnicode_AsUTF8AndSize(key.ptr(), &size) : nullptr;
        if (text == nullptr) PyErr_Clear();
        const std::string name = text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string();
        const Keyword* keyword = text != nullptr ? Find(set, name) : nullptr;
        if (keyword == nullptr)
            throw py::type_error(std::string(function) + "() got an unexpected keyword argument " +
                                 py::repr(key).cast<std::string>());
        keyword->check(value, function, name.c_str());
    }
}

}  // namespace pyvrq
