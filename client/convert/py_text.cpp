#include "client/convert/py_text.h"

#include <cstring>

#include <pybind11/pybind11.h>

#include "runtime/libc_calls.h"
#include "text/charset.h"

namespace util {

namespace {

// One converter opened for a single call, closed on every way out.
class ScopedIconv {
public:
    ScopedIconv(const char* to, const char* from) : cd_(OpenConverter(to, from)) {}
    ~ScopedIconv() {
        if (ok()) CloseConverter(cd_);
    }
    ScopedIconv(const ScopedIconv&) = delete;
    ScopedIconv& operator=(const ScopedIconv&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

CharsetTranscoder& ThreadTranscoder() {
    thread_local CharsetTranscoder transcoder;
    return transcoder;
}

std::string PyUnicodeToGBKString(PyObject* str) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
    if (utf8 == nullptr) throw pybind11::error_already_set();
    return ThreadTranscoder().UTF8ToMulti(std::string_view(utf8, static_cast<std::size_t>(size)));
}

std::string UTF8ToGBK(const std::string& utf8) {
    return ThreadTranscoder().UTF8ToMulti(utf8);
}

std::string to_utf8(const std::string& gbk) {
    return ThreadTranscoder().MultiToUTF8(gbk);
}

std::string sv_to_utf8(std::string_view gbk) {
    return ThreadTranscoder().MultiToUTF8(gbk);
}

int code_convert(iconv_t cd, char* in, std::size_t in_len, char* out, std::size_t out_len) {
    if (cd == nullptr || cd == reinterpret_cast<iconv_t>(-1)) return -1;
    if (out == nullptr || (in == nullptr && in_len != 0)) return -1;
    std::memset(out, 0, out_len);
    char* src = in;
    std::size_t left = in_len;
    char* dst = out;
    std::size_t room = out_len;
    return iconv(cd, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) ? -1 : 0;
}

int u2g(char* in, int in_len, char* out, int out_len) {
    if (in_len < 0 || out_len < 0) return -1;
    ScopedIconv cv("gbk", "utf-8");
    if (!cv.ok()) return -1;
    return code_convert(cv.get(), in, static_cast<std::size_t>(in_len), out, static_cast<std::size_t>(out_len));
}

int g2u(char* in, std::size_t in_len, char* out, std::size_t out_len) {
    ScopedIconv cv("utf-8", "gbk");
    if (!cv.ok()) return -1;
    return code_convert(cv.get(), in, in_len, out, out_len);
}

}  // namespace util
