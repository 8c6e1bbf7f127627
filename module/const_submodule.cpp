/*
 * Fills a Python submodule with named constants from tables fixed at compile time. Each row pairs
 * an attribute name with a string or an integer; AddAll walks one table and sets its rows as
 * attributes, and RegisterConst creates the submodule and feeds it the tables in turn. The rows
 * are not checked against anything here, so a new constant needs only a new row.
 */
#include "module/const_submodule.h"

#include <cstddef>

namespace py = pybind11;

namespace pyvrq {

namespace {

// A constant that Python sees as a str. pybind11 decodes value as UTF-8, so the Chinese period
// names must be compiled in that encoding.
struct TextConst {
    const char* name;
    const char* value;
};

// The counterpart for a Python int, kept apart so that value has one C++ type throughout a table.
struct IntConst {
    const char* name;
    int value;
};

// Period names as the server knows them (cycle).
constexpr TextConst kPeriods[] = {
    {"cy_month", "月线"},
    {"cy_day", "日线"},
    {"cy_week", "周线"},
    {"cy_quarter", "季线"},
    {"cy_halfyear", "半年线"},
    {"cy_year", "年线"},
    {"cy_1m", "1分钟线"},
    {"cy_2m", "2分钟线"},
    {"cy_3m", "3分钟线"},
    {"cy_5m", "5分钟线"},
    {"cy_10m", "10分钟线"},
    {"cy_15m", "15分钟线"},
    {"cy_20m", "20分钟线"},
    {"cy_30m", "30分钟线"},
    {"cy_40m", "40分钟线"},
    {"cy_60m", "60分钟线"},
    {"cy_120m", "120分钟线"},
    {"cy_detail", "成交明细"},
    {"cy_1s", "1秒线"},
    {"cy_2s", "2秒线"},
    {"cy_3s", "3秒线"},
    {"cy_4s", "4秒线"},
    {"cy_5s", "5秒线"},
    {"cy_6s", "6秒线"},
    {"cy_10s", "10秒线"},
    {"cy_12s", "12秒线"},
    {"cy_15s", "15秒线"},
    {"cy_20s", "20秒线"},
    {"cy_30s", "30秒线"},
    {"cy_halfs", "半秒线"},
    {"cy_f30m", "期货30分钟线"},
    {"cy_f60m", "期货60分钟线"},
};

// Table file types.
constexpr IntConst kFileTypes[] = {
    {"ftCSV", 0},
    {"ftXLS", 1},
    {"ftStream", 2},
    {"ftString", 3},
    {"ftADO", 4},
    {"ftXML", 5},
    {"ftXLS2", 6},
    {"ftXLS3", 7},
    {"ftDBF", 8},
};

// Read/write kinds.
constexpr IntConst kReadWriteKinds[] = {
    {"rwByte", 0},
    {"rwInt", 1},
    {"rwReal", 2},
    {"rwStr", 3},
    {"rwObj", 4},
    {"rwRaw", 5},
    {"rwBinary", 6},
};

// Market data field names.
constexpr TextConst kFields[] = {
    {"STOCKID", "StockID"},
    {"STOCKNAME", "StockName"},
    {"DATE", "date"},
    {"PRICE", "price"},
    {"OPEN", "open"},
    {"CLOSE", "close"},
    {"HIGH", "high"},
    {"LOW", "low"},
    {"VOL", "vol"},
    {"AMOUNT", "amount"},
    {"CJBS", "cjbs"},
    {"YCLOSE", "yclose"},
    {"SYL1", "syl1"},
    {"SYL2", "syl2"},
    {"BUY1", "buy1"},
    {"BUY2", "buy2"},
    {"BUY3", "buy3"},
    {"BUY4", "buy4"},
    {"BUY5", "buy5"},
    {"SALE1", "sale1"},
    {"SALE2", "sale2"},
    {"SALE3", "sale3"},
    {"SALE4", "sale4"},
    {"SALE5", "sale5"},
    {"BC1", "bc1"},
    {"BC2", "bc2"},
    {"BC3", "bc3"},
    {"BC4", "bc4"},
    {"BC5", "bc5"},
    {"SC1", "sc1"},
    {"SC2", "sc2"},
    {"SC3", "sc3"},
    {"SC4", "sc4"},
    {"SC5", "sc5"},
    {"WB", "wb"},
    {"LB", "lb"},
    {"ZMM", "zmm"},
    {"SECTIONAL_OPEN", "sectional_open"},
    {"SECTIONAL_HIGH", "sectional_high"},
    {"SECTIONAL_LOW", "sectional_low"},
    {"SECTIONAL_VOL", "sectional_vol"},
    {"SECTIONAL_AMOUNT", "sectional_amount"},
    {"BUY_VOL", "buy_vol"},
    {"BUY_AMOUNT", "buy_amount"},
    {"SALE_VOL", "sale_vol"},
    {"SALE_AMOUNT", "sale_amount"},
    {"W_BUY", "w_buy"},
    {"W_SALE", "w_sale"},
    {"SECTIONAL_BUY_VOL", "sectional_buy_vol"},
    {"SECTIONAL_BUY_AMOUNT", "sectional_buy_amount"},
    {"SECTIONAL_SALE_VOL", "sectional_sale_vol"},
    {"SECTIONAL_SALE_AMOUNT", "sectional_sale_amount"},
    {"SECTIONAL_W_BUY", "sectional_w_buy"},
    {"SECTIONAL_W_SALE", "sectional_w_sale"},
    {"SECTIONAL_YCLOSE", "sectional_yclose"},
    {"SECTIONAL_CJBS", "sectional_cjbs"},
    {"SECTIONAL_WB", "sectional_wb"},
};

// Taking the array by reference lets the compiler deduce N, so the loop covers the whole table
// without a count or an end marker. Entry can be any struct with a name and a value pybind11 can
// convert.
template <typename Entry, std::size_t N>
void AddAll(py::module_& m, const Entry (&entries)[N]) {
    // The row {"ftStream", 2} becomes Const.ftStream == 2. A name used twice, even in two tables,
    // raises no error: the later row replaces the earlier.
    for (const Entry& e : entries) m.attr(e.name) = e.value;
}

}  // namespace

void RegisterConst(py::module_& m) {
    // def_submodule also attaches the new module to m, so c need not be returned.
    py::module_ c = m.def_submodule("Const");
    AddAll(c, kPeriods);
    AddAll(c, kFileTypes);
    AddAll(c, kReadWriteKinds);
    AddAll(c, kFields);
}

}  // namespace pyvrq
