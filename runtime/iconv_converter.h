// A character-set converter that is opened once and used for many texts.
#pragma once

#include <cstddef>
#include <iconv.h>
#include <string>
#include <string_view>

namespace vrqv2g {

// A pair of charset names as iconv_open takes them: target first.
struct IconvNames {
    const char* to;
    const char* from;
};

// Owns one iconv descriptor. Each Convert starts from the initial shift
// state, so one object serves any number of texts in a row; an object is
// used by one thread at a time.
//
// Conversion rule shared by the whole code-page layer: the output room is
// given by the caller and is never grown. Running out of room, a truncated
// multi-byte tail or an invalid or unconvertible sequence makes the
// conversion fail. The one exception is a target opened with "IGNORE": the
// C library skips the bad characters, converts on, and still reports an
// error at the end. When every input byte has been consumed that report is
// not a failure, and the text converted so far is the result.
class IconvConverter {
public:
    IconvConverter() noexcept = default;
    IconvConverter(const char* toCode, const char* fromCode) noexcept { Open(toCode, fromCode); }
    explicit IconvConverter(IconvNames names) noexcept { Open(names.to, names.from); }
    ~IconvConverter() { Close(); }

    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;
    IconvConverter(IconvConverter&& other) noexcept;
    IconvConverter& operator=(IconvConverter&& other) noexcept;

    // Closes any converter held, then opens (toCode, fromCode). False when
    // the C library knows no such pair (or either name is null).
    bool Open(const char* toCode, const char* fromCode) noexcept;
    bool Open(IconvNames names) noexcept { return Open(names.to, names.from); }
    void Close() noexcept;
    bool IsOpen() const noexcept { return cd_ != invalid(); }
    // True when the target name asks for bad characters to be skipped.
    bool SkipsInvalid() const noexcept { return ignore_; }

    // Converts inBytes bytes at in into at most room bytes at out. On
    // success *written holds the number of bytes produced. No exception.
    bool Convert(const void* in, std::size_t inBytes, void* out, std::size_t room,
                 std::size_t* written) noexcept;

    // Converts into a fresh string allocated once at roomUnits units of its
    // own kind (zero-filled), then shrunk to what was produced. An empty
    // input, a closed converter or a failed conversion gives an empty
    // string. Throws only when the allocation fails.
    template <class Str>
    Str ConvertTo(const void* in, std::size_t inBytes, std::size_t roomUnits);

    // As ConvertTo, into an existing string (its old content is replaced).
    // True on success, an empty input included.
    template <class Str>
    bool ConvertInto(Str& out, const void* in, std::size_t inBytes, std::size_t roomUnits);

private:
    static iconv_t invalid() noexcept { return reinterpret_cast<iconv_t>(-1); }

    iconv_t cd_ = invalid();
    bool ignore_ = false;
};

// True when a target charset name carries the IGNORE option after "//".
bool TargetSkipsInvalid(std::string_view toCode) noexcept;

template <class Str>
bool IconvConverter::ConvertInto(Str& out, const void* in, std::size_t inBytes,
                                 std::size_t roomUnits) {
    using Unit = typename Str::value_type;
    out.clear();
    if (inBytes == 0) return true;
    if (!IsOpen() || roomUnits == 0 || roomUnits > out.max_size()) return false;
    out.resize(roomUnits);
    std::size_t written = 0;
    if (!Convert(in, inBytes, out.data(), roomUnits * sizeof(Unit), &written)) {
        Str().swap(out);
        return false;
    }
    out.resize(written / sizeof(Unit));
    return true;
}

template <class Str>
Str IconvConverter::ConvertTo(const void* in, std::size_t inBytes, std::size_t roomUnits) {
    Str out;
    ConvertInto(out, in, inBytes, roomUnits);
    return out;
}

}  // namespace vrqv2g
