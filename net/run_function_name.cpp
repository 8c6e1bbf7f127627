#include "net/run_function_name.h"

#include <regex>

#include "net/message_values.h"
#include "net/thread_state.h"
#include "runtime/lvalue_access.h"

std::string RunFunctionName(std::string_view code) {
    static const std::regex user_form(R"(\b(return)[\ \t]+(user\([^\)]*\)\.)([^\(]*)\()",
                                      std::regex::ECMAScript | std::regex::icase);
    static const std::regex plain_form(R"(\b(return)[\ \t]+([^\(]*)\()", std::regex::ECMAScript | std::regex::icase);
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_search(code.begin(), code.end(), m, user_form)) return m.str(2) + m.str(3);
    if (std::regex_search(code.begin(), code.end(), m, plain_form)) return m.str(2);
    return "Unknown";
}

int c_vrqDecodeProtocolExecuteFunctionName(const void* body, int length, char*& name, char*& code, bool) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    TObject* text = m.field("body");
    if (!m.is_table() || !IsMessageText(text)) return 0;
    const char* program = VRQ_AsString(text);
    name = vrqNewStr(RunFunctionName(program).c_str());
    code = vrqNewStr(program);
    return 1;
}
