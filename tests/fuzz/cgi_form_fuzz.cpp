// Fuzz target of the form-field parsers: multipart bodies, query texts and
// content types from hostile clients. The input is a boundary, a field name
// and a body, each preceded by its length byte; the body also serves as a
// query text and as a content type. Every value found must be a piece of the
// body, the byte search must agree with std::string_view::find, and nothing
// may read outside the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/cgi/form_fields.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "cgi_form_fuzz: %s\n", what);
    std::abort();
}

// The next piece of at most limit bytes, its length taken from one byte.
std::string_view Take(std::string_view& input, std::size_t limit) {
    if (input.empty()) return {};
    const std::size_t n = static_cast<unsigned char>(input[0]) % (limit + 1);
    input.remove_prefix(1);
    const std::string_view piece = input.substr(0, n);
    input.remove_prefix(piece.size());
    return piece;
}

bool IsPieceOf(std::string_view whole, std::string_view part) {
    return part.empty() || whole.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view boundary = Take(input, 40);
    const std::string_view name = Take(input, 12);
    const bool first_only = !input.empty() && (input[0] & 1);
    // The body in a block of its own, so a read past its end is caught.
    const std::string body_copy(input);
    const std::string_view body = body_copy;

    bool try_query = false;
    const auto values = cgi::MultipartValues(body, boundary, name, first_only, try_query);
    if (first_only && values.size() > 1) fail("more than one value with first_only");
    if (try_query && !values.empty()) fail("query fallback with values found");
    for (const cgi::FormValue& v : values) {
        if (!v.has_header) fail("multipart value without its header");
        if (!IsPieceOf(body, v.value) || !IsPieceOf(body, v.header)) fail("value not taken from the body");
    }

    for (const cgi::FormValue& v : cgi::QueryValues(body, name, first_only)) {
        if (v.has_header || !IsPieceOf(body, v.value)) fail("query value not taken from the text");
    }
    for (const auto& [key, value] : cgi::QueryPairs(body)) {
        if (key.find('&') != std::string_view::npos || value.find('&') != std::string_view::npos) fail("piece holds '&'");
        if (key.find('=') != std::string_view::npos) fail("key holds '='");
    }

    std::string found;
    if (cgi::MultipartBoundary(body, found) && !IsPieceOf(body, found)) fail("boundary not taken from the type");

    const char* hit = SearchBuf(body.data(), static_cast<int>(body.size()), boundary.data(),
                                static_cast<int>(boundary.size()));
    const std::size_t expected = boundary.empty() ? std::string_view::npos : body.find(boundary);
    if ((hit ? static_cast<std::size_t>(hit - body.data()) : std::string_view::npos) != expected) {
        fail("SearchBuf disagrees with find");
    }
    return 0;
}
