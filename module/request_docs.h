// The docstrings of the run requests (exec, call, query) of Client and
// Batch: a line per parameter, and the assembly of a docstring from its
// signature line, summary and lines.
#pragma once

#include <initializer_list>
#include <string>

namespace pyvrq {

// One line of a request's docstring per parameter.
inline constexpr const char* kCodeLine = "code: 要执行的代码";
inline constexpr const char* kServiceLine = "service: 服务节点，例如生产服务的名称";
inline constexpr const char* kTimeoutLine = "timeout: 超时时间，单位毫秒";
inline constexpr const char* kBgrunLine = "bgrun: 1表示委托执行";
inline constexpr const char* kStockLine = "stock: 当前股票代码";
inline constexpr const char* kCycleLine = "cycle: 当前周期";
inline constexpr const char* kTimeLine =
    "time: 当前时间，可以是datetime、int（如20191001）或str（如'2019-10-01 14:03:01'）";
inline constexpr const char* kRateLine = "rate: 除权方式";
inline constexpr const char* kRatedayLine = "rateday: 除权基准日，形式同time，0表示最后交易日，-1表示上市日";
inline constexpr const char* kNdayLine = "nday: 设置nday";
inline constexpr const char* kPrecisionLine = "precision: 实数的小数位数";
inline constexpr const char* kReportmodeLine = "reportmode: 报告期数据的规则";
inline constexpr const char* kEmptymodeLine = "emptymode: 空记录的模式";
inline constexpr const char* kViewpointLine = "viewpoint: 观察点时间，形式同time";
inline constexpr const char* kFuncLine = "func: 要调用的函数";
inline constexpr const char* kDeclarationsLine = "code: 定义函数的代码段，函数不必保存在服务器上也可以调用";
inline constexpr const char* kBeginTimeLine = "begin_time: 开始时间";
inline constexpr const char* kEndTimeLine = "end_time: 结束时间";
inline constexpr const char* kFieldsLine = "fields: 字段列表";
inline constexpr const char* kCyclefilterLine = "cyclefilter: 周期过滤及集合竞价分离的系统参数";

// A request's docstring: its signature line (the name, the parameters and
// the result type), the summary and the parameter lines.
std::string RequestDoc(const char* name, const char* signature, const char* result, const char* summary,
                       std::initializer_list<const char*> lines);

}  // namespace pyvrq
