/*
 * Joins a fixed parameter list with the caller's three texts into one docstring.
 */
#include "module/exec_doc.h"

namespace pyvrq {

// With name "async_exec" and result "object", the first line starts "async_exec(self:
// pyVRQ.Client" and ends "-> object"; a blank line and the summary follow.
std::string ExecDoc(const std::string& name, const std::string& result, const std::string& summary) {
    // The signature is typed by hand, so a changed parameter or default must be repeated here.
    // AsyncClient rewrites the first "pyVRQ.Client" it finds, so keep that spelling.
    return name +
           "(self: pyVRQ.Client, code: str, service: str = '', timeout: int = 0, bgrun: int = 0, stock: str = '', "
           "cycle: str = '', time: object = None, rate: int = 0, rateday: object = None, nday: int = 0, precision: "
           "object = None, reportmode: object = None, emptymode: object = None, viewpoint: object = None) -> " +
           result + "\n\n" + summary +
           "\n\nParameters:"
           "\ncode: 要执行的代码"
           "\nservice: 服务节点，例如生产服务的名称"
           "\ntimeout: 超时时间，单位毫秒"
           "\nbgrun: 1表示委托执行"
           "\nstock: 当前股票代码"
           "\ncycle: 当前周期"
           "\ntime: 当前时间，可以是datetime、int（如20191001）或str（如'2019-10-01 14:03:01'）"
           "\nrate: 除权方式"
           "\nrateday: 除权基准日，形式同time，0表示最近交易日，-1表示上市日"
           "\nnday: 设置nday"
           "\nprecision: 实数的小数位数"
           "\nreportmode: 报表数据的规则"
           "\nemptymode: 空记录的模式"
           "\nviewpoint: 观察点时间，形式同time";
}

}  // namespace pyvrq
