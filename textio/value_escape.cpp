// The exported escape functions of the runtime's string literals.
#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "runtime/vrqv2g.h"
#include "text/escape_decode.h"
#include "textio/value_escape.h"
#include "textio/value_text.h"

namespace {

// A heap copy of bytes with a NUL after them; null when out of memory.
char* HeapBlock(const std::string& bytes) {
    auto* block = static_cast<char*>(VRQ_Malloc(static_cast<int64_t>(bytes.size()) + 1));
    if (!block) return nullptr;
    std::memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = '\0';
    return block;
}

char* Escaped(const char* text, std::size_t n) {
    std::string out;
    // Null text leaves out empty, so the caller gets an empty block and a null result stays
    // reserved for a lack of memory.
    if (text) vrqesc::Append(text, n, out);
    return HeapBlock(out);
}

}  // namespace

char* VRQ_EncodeESCEx(const char* text, int length) {
    try {
        if (!text || length < 0) return Escaped(nullptr, 0);
        // Length 0 means "up to the NUL", so it cannot be used to ask for an empty text.
        return Escaped(text, length == 0 ? std::strlen(text) : static_cast<std::size_t>(length));
    } catch (...) {
        return nullptr;
    }
}

char* VRQ_EncodeESC(const char* text) { return VRQ_EncodeESCEx(text, 0); }

char* VRQ_EncodeESCWEx(const char16_t* text, int length) {
    try {
        if (!text || length < 0) return Escaped(nullptr, 0);
        // Converted to GBK before escaping, because the escape table works on GBK bytes and pairs
        // lead and trail bytes itself.
        const std::string gbk = vrqv2g::Char16ToString(text, length);
        return Escaped(gbk.data(), gbk.size());
    } catch (...) {
        return nullptr;
    }
}

char* VRQ_EncodeESCW(const char16_t* text) { return VRQ_EncodeESCWEx(text, 0); }

char* VRQ_DecodeESCEx(const char* text, unsigned* length) {
    try {
        const std::string bytes = DecodeESC(text);
        char* block = HeapBlock(bytes);
        // Written only on success and without the added NUL. Callers need it when the decoded
        // bytes contain zeros, where strlen would stop early.
        if (block && length) *length = static_cast<unsigned>(bytes.size());
        return block;
    } catch (...) {
        return nullptr;
    }
}

char* VRQ_DecodeESC(const char* text) { return VRQ_DecodeESCEx(text, nullptr); }
