#include "net/run_function_name.h"

#include <cstddef>

#include "net/message_values.h"
#include "net/thread_state.h"
#include "runtime/alloc.h"
#include "runtime/lvalue_access.h"
#include "textio/value_text.h"

// The program text comes from the peer, so the name is read by a forward
// scanner rather than a backtracking pattern: every byte is looked at a
// fixed number of times, whatever the text holds.
namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// `word` (lower case) at `at`, letter case ignored.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lower(text[at + k]) != word[k]) return false;
    return true;
}

// The first position of `c` at or after a position, for positions asked in
// rising order: a search resumes only past the last answer, so all of them
// together read the text once.
class NextOf {
public:
    NextOf(std::string_view text, char c) : text_(text), c_(c) {}
    std::size_t from(std::size_t at) {
        if (exhausted_ || (found_ != npos && found_ >= at)) return found_;
        found_ = text_.find(c_, at);
        exhausted_ = found_ == npos;
        return found_;
    }

private:
    std::string_view text_;
    char c_;
    std::size_t found_ = npos;
    bool exhausted_ = false;
};

// Each "return" that starts a word and is followed by blanks, in order: the
// position after the blanks, or npos when there is none left.
class ReturnSites {
public:
    explicit ReturnSites(std::string_view text) : text_(text) {}
    std::size_t next() {
        while (at_ + 6 <= text_.size()) {
            const std::size_t k = at_++;
            if (k > 0 && is_word(text_[k - 1])) continue;
            if (!word_at(text_, k, "return")) continue;
            std::size_t end = k + 6;
            if (end >= text_.size() || !is_blank(text_[end])) continue;
            while (end < text_.size() && is_blank(text_[end])) ++end;
            at_ = end;  // the blanks hold no further "return"
            return end;
        }
        return npos;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

char* copy_of(const std::string& text) { return vrqNewStr(text.c_str()); }

}  // namespace

std::string RunFunctionName(std::string_view code) {
    // "return user(...).name(": the first site whose "user(" group closes
    // right before a '.' and is followed by a '(' somewhere later.
    NextOf close(code, ')');
    NextOf open(code, '(');
    ReturnSites user_sites(code);
    for (std::size_t at = user_sites.next(); at != npos; at = user_sites.next()) {
        if (!word_at(code, at, "user(")) continue;
        const std::size_t shut = close.from(at + 5);
        if (shut == npos) break;  // no later site can close either
        if (shut + 1 >= code.size() || code[shut + 1] != '.') continue;
        const std::size_t call = open.from(shut + 2);
        if (call == npos) break;
        return std::string(code.substr(at, shut + 2 - at)) + std::string(code.substr(shut + 2, call - shut - 2));
    }
    // "return name(": the first site, when a '(' follows it anywhere.
    ReturnSites plain_sites(code);
    const std::size_t at = plain_sites.next();
    if (at != npos) {
        NextOf plain_open(code, '(');
        const std::size_t call = plain_open.from(at);
        if (call != npos) return std::string(code.substr(at, call - at));
    }
    return "Unknown";
}

int c_vrqDecodeProtocolExecuteFunctionNameFromObjEx(TObject* request, char*& name, char*& code, char*& sysparam,
                                                    bool) {
    VRQ_State* L = VRQ_GetGlobalL();
    TObject* text = MessageField(L, request, "body");
    if (!request || request->tag != VT_TABLE || !IsMessageText(text)) return 0;
    const char* program = VRQ_AsString(text);
    char* new_name = copy_of(RunFunctionName(program));
    char* new_code = vrqNewStr(program);
    char* new_sysparam = VRQ_ObjToStr(L, MessageField(L, request, "sysparam"), true);
    if (!new_name || !new_code || !new_sysparam) {
        VRQ_Free(new_name);
        VRQ_Free(new_code);
        VRQ_Free(new_sysparam);
        return 0;
    }
    name = new_name;
    code = new_code;
    sysparam = new_sysparam;
    return 1;
}

int c_vrqDecodeProtocolExecuteFunctionNameEx(const void* body, int length, char*& name, char*& code,
                                             char*& sysparam, bool flag) {
    DecodedMessage m(VRQ_GetGlobalL(), body, length);
    if (!m.ok()) return 0;
    return c_vrqDecodeProtocolExecuteFunctionNameFromObjEx(m.value(), name, code, sysparam, flag);
}

int c_vrqDecodeProtocolExecuteFunctionName(const void* body, int length, char*& name, char*& code, bool flag) {
    char* sysparam = nullptr;
    const int decoded = c_vrqDecodeProtocolExecuteFunctionNameEx(body, length, name, code, sysparam, flag);
    VRQ_Free(sysparam);
    return decoded;
}
