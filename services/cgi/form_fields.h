// Form fields of a web request: name=value pairs of the query text and the
// parts of a multipart/form-data body, with the C functions that hand them
// to scripts. Nothing is percent-decoded and '+' stays '+'.
//
// The parsers work on borrowed bytes and never read past them; they are
// pure, so the fuzz target calls them directly.
//
// Threads: the parsers share nothing; the C functions read the current web
// manager table (web_manager.h).
#pragma once

#include "runtime/lobject.h"
#include "runtime/vrq_api.h"

#ifdef __cplusplus
#include <string>
#include <string_view>
#include <vector>

namespace cgi {

struct FormValue {
    std::string value;
    std::string header;  // the part's header text; empty for a query value
    bool has_header = false;
};

// The boundary of a multipart/form-data content type: the text after
// "boundary=" (or the whole type when that is absent) up to the first line
// end. False when the type is not multipart/form-data.
bool MultipartBoundary(std::string_view content_type, std::string& boundary);

// The values of the parts of content whose header names the field name
// (ASCII case ignored). Each value ends before the line end that precedes
// the next delimiter. try_query is set when the search ran out of
// delimiters without a value: the caller then asks the query text.
std::vector<FormValue> MultipartValues(std::string_view content, std::string_view boundary, std::string_view name,
                                       bool first_only, bool& try_query);

// The values of the pieces "key=value" of the query text (split at '&')
// whose key equals name, ASCII case ignored.
std::vector<FormValue> QueryValues(std::string_view query, std::string_view name, bool first_only);

// Every "key=value" piece of the query text in order; pieces without '='
// are left out.
std::vector<std::pair<std::string_view, std::string_view>> QueryPairs(std::string_view query);

}  // namespace cgi
#endif  // __cplusplus

VRQ_EXTERN_C_BEGIN

// The first occurrence of pattern in the first length bytes of data; null
// when there is none or an argument is null or not positive.
VRQ_API const char* SearchBuf(const char* data, int length, const char* pattern, int pattern_length);

// Makes result a table of the name=value pairs of vrqHttpGetQueryString();
// a later key replaces an earlier one.
VRQ_API void vrqHttpGetQueryValues(VRQ_State* L, TObject* result);

// The values of the form field name, from the multipart body when the
// request is multipart and a delimiter occurs in it, else from the query
// text. Returns an array of count NUL-terminated values (null when none),
// with their lengths and header copies (null for query values) in arrays of
// the same size; everything is the caller's, released with VRQ_Free.
VRQ_API char** vrqHttpGetQueryValueByNameEx2(VRQ_State* L, const char* name, int** lengths, char*** headers,
                                              int* count, bool first_only);
VRQ_API char** vrqHttpGetQueryValueByNameEx(VRQ_State* L, const char* name, int** lengths, char*** headers,
                                             int* count);
// The first value of the field as a heap text (empty when none), its length
// and its header copy (null when none or from the query text).
VRQ_API char* vrqHttpGetQueryValueByName(VRQ_State* L, const char* name, int* length, char** header);

VRQ_EXTERN_C_END

#ifdef __cplusplus
// True for a multipart/form-data request, with its boundary.
VRQ_API bool IsMultiPart(std::string& boundary);
#endif  // __cplusplus
