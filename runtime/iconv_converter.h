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
// Conversion rule shared by the whole code-page layer: a conversion into a
// string starts at the room the caller gives and grows it whenever the
// converter runs out, so no text is lost for want of room (a stand-in such
// as " 1/2 " for "½" can take more bytes than any fixed room per character
// allows); a conversion into the caller's own buffer fails when it is full.
// A truncated multi-byte tail or an invalid or unconvertible sequence makes
// the conversion fail. The one exception is a target opened with "IGNORE":
// the C library skips the bad characters, converts on, and still reports an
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

    // Converts into a fresh string of its own kind, first allocated at
    // roomUnits units (zero-filled), grown by half again whenever the
    // converter needs more, then shrunk to what was produced. An empty
    // input, a closed converter or a failed conversion gives an empty
    // string. Throws only when an allocation fails.
    template <class Str>
    Str ConvertTo(const void* in, std::size_t inBytes, std::size_t roomUnits);

    // As ConvertTo, into an existing string (its old content is replaced).
    // True on success, an empty input included.
    template <class Str>
    bool ConvertInto(Str& out, const void* in, std::size_t inBytes, std::size_t roomUnits);

private:
    static iconv_t invalid() noexcept { return reinterpret_cast<iconv_t>(-1); }

    // Where a conversion writes: room bytes at data, and for a string the
    // call that enlarges it, keeping what it holds (null: the room is fixed).
    struct Output {
        char* data;
        std::size_t room;
        bool (*grow)(void* owner, Output& out);
        void* owner;
    };
    template <class Str>
    static bool GrowString(void* owner, Output& out);
    // The one conversion loop; *written is the number of bytes produced.
    // Throws only when growing the output fails to allocate.
    bool Run(const void* in, std::size_t inBytes, Output& out, std::size_t* written);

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
    Output sink{reinterpret_cast<char*>(out.data()), roomUnits * sizeof(Unit), &GrowString<Str>, &out};
    std::size_t written = 0;
    if (!Run(in, inBytes, sink, &written)) {
        Str().swap(out);
        return false;
    }
    out.resize(written / sizeof(Unit));
    return true;
}

template <class Str>
bool IconvConverter::GrowString(void* owner, Output& sink) {
    using Unit = typename Str::value_type;
    Str& out = *static_cast<Str*>(owner);
    const std::size_t units = out.size();
    const std::size_t step = units / 2 > 16 ? units / 2 : 16;
    if (step > out.max_size() - units) return false;
    out.resize(units + step);
    sink.data = reinterpret_cast<char*>(out.data());
    sink.room = out.size() * sizeof(Unit);
    return true;
}

template <class Str>
Str IconvConverter::ConvertTo(const void* in, std::size_t inBytes, std::size_t roomUnits) {
    Str out;
    ConvertInto(out, in, inBytes, roomUnits);
    return out;
}

}  // namespace vrqv2g
