// DOM exceptions of the HTML document tree. A failing operation calls
// throwDomException(code): the code and its text become the calling thread's
// last DOM exception, and the code is thrown as an int. The pair is
// thread-local and reset only by ClearDomException (the HTML conversion
// clears it before each parse), so GetDomException tells the last failure of
// the calling thread only.
#pragma once

namespace HtmlParser {

enum TDomExceptionCode {
    INDEX_SIZE_ERR = 1,
    DOMSTRING_SIZE_ERR = 2,
    HIERARCHY_REQUEST_ERR = 3,
    WRONG_DOCUMENT_ERR = 4,
    INVALID_CHARACTER_ERR = 5,
    NO_DATA_ALLOWED_ERR = 6,
    NO_MODIFICATION_ALLOWED_ERR = 7,
    NOT_FOUND_ERR = 8,
    NOT_SUPPORTED_ERR = 9,
    INUSE_ATTRIBUTE_ERR = 10,
    INVALID_STATE_ERR = 11,
    SYNTAX_ERR = 12,
    INVALID_MODIFICATION_ERR = 13,
    NAMESPACE_ERR = 14,
    INVALID_ACCESS_ERR = 15,
};

// The texts of codes 1 to 15, entry code - 1.
extern const char* const ExceptionMsg[15];

[[noreturn]] void throwDomException(int code);
// The calling thread's last code (0 when none) and its text (null when none).
int GetDomException(const char*& message);
// Forgets the thread's last exception (code 0, no message).
void ClearDomException();

}  // namespace HtmlParser
