// query: market data of stocks for a period between two dates, through a
// generated function that call declares and runs.
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "client/requests/call_text.h"
#include "client/client.h"
#include "client/convert/py_dates.h"
#include "client/convert/py_text.h"
#include "client/requests/query_request.h"
#include "client/requests/request_checks.h"
#include "client/results/result_value.h"

namespace py = pybind11;

namespace {

// The UTF-8 text of a str; anything else raises the cast error of a str.
std::string_view StrText(const py::handle& value) {
    if (!PyUnicode_Check(value.ptr()))
        throw py::cast_error("Unable to cast Python instance of type " +
                             py::repr(py::type::of(value)).cast<std::string>() + " to C++ type 'str'");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) throw py::error_already_set();
    return {text, static_cast<std::size_t>(size)};
}

// White space at either end of a field name, as the locale classifies the
// single bytes of ASCII (the bytes of other characters are never blanks).
bool IsBlank(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && std::isspace(byte) != 0;
}

std::string_view Stripped(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The field list of the select, UTF-8, and the first field name that could
// not stand between its quotes.
struct FieldList {
    std::string text;
    const char* refusal = nullptr;

    void add(std::string_view name) {
        if (added_) text += ',';
        added_ = true;
        text += FieldItem(name);
        if (refusal != nullptr) return;
        const std::string gbk = util::UTF8ToGBK(std::string(name));
        refusal = FirstRefusal({NulRefusal(gbk, kFieldNulMessage), QuoteRefusal(gbk, kFieldQuoteMessage)});
    }

private:
    bool added_ = false;
};

// fields: None or any other object gives no list; a str is split at every
// ',' and each piece stripped (empty pieces count); a list or tuple gives
// one field per item as it stands.
FieldList ReadFields(const py::object& fields) {
    FieldList list;
    if (PyUnicode_Check(fields.ptr())) {
        std::string_view rest = StrText(fields);
        for (;;) {
            const std::size_t comma = rest.find(',');
            list.add(Stripped(rest.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    } else if (PyList_Check(fields.ptr()) || PyTuple_Check(fields.ptr())) {
        // A snapshot: a list may change under other threads meanwhile.
        const py::tuple items(fields);
        for (const py::handle item : items) list.add(StrText(item));
    }
    return list;
}

}  // namespace

QueryRequest BuildQuery(const py::object& stock, const py::object& cycle, const py::object& begin_time,
                        const py::object& end_time, int rate, const py::object& rateday, const py::object& precision,
                        const py::object& viewpoint, const std::string& service, int timeout,
                        const py::object& fields, const py::object& cyclefilter) {
    const double begin = util::parse_time(begin_time, {.name = "begin_time"});
    const double end = util::parse_time(end_time, {.name = "end_time"});
    FieldList list = ReadFields(fields);
    const std::string_view period = StrText(cycle);
    if (list.text.empty()) list.text = util::day_field_map.contains(period) ? util::day_data_fields : "*";

    QueryRequest q;
    q.name = "query_" + util::random_string();
    q.refusal = FirstRefusal({
        list.refusal,
        NotFiniteRefusal(begin, kBeginTimeNotFiniteMessage),
        NotFiniteRefusal(end, kEndTimeNotFiniteMessage),
    });
    q.args = py::make_tuple(begin, end, stock);
    q.kwargs["cycle"] = cycle;
    q.kwargs["code"] = py::str(QueryDeclarations(q.name, list.text, QueryTable(period)));
    q.kwargs["rate"] = rate;
    if (!rateday.is_none()) q.kwargs["rateday"] = rateday;
    if (!precision.is_none()) q.kwargs["precision"] = precision;
    if (!viewpoint.is_none()) q.kwargs["viewpoint"] = viewpoint;
    if (!cyclefilter.is_none()) q.kwargs["cyclefilter"] = cyclefilter;
    if (!service.empty()) q.kwargs["service"] = service;
    if (timeout != 0) q.kwargs["timeout"] = timeout;
    return q;
}

void MarkQueryResult(VRResultValue& result) {
    if (result.errorno != 0) return;
    result.hint = "dataframe";
    result.date_columns = {"date"};
    result.aux_columns = {"date"};
}

std::shared_ptr<VRResultValue> Client::query(const py::object& stock, const py::object& cycle,
                                             const py::object& begin_time, const py::object& end_time, int rate,
                                             const py::object& rateday, const py::object& precision,
                                             const py::object& viewpoint, const std::string& service, int timeout,
                                             const py::object& fields, const py::object& cyclefilter) {
    const QueryRequest q = BuildQuery(stock, cycle, begin_time, end_time, rate, rateday, precision, viewpoint,
                                      service, timeout, fields, cyclefilter);
    std::shared_ptr<VRResultValue> result = call_checked(q.name, q.args, q.kwargs, q.refusal);
    MarkQueryResult(*result);
    return result;
}
