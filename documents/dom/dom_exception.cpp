// The DOM exception texts and the thread's last exception.
#include "documents/dom/dom_exception.h"

namespace HtmlParser {

// The order must follow TDomExceptionCode: WRONG_DOCUMENT_ERR (4) reads entry 3. A new text also
// needs the upper bound in throwDomException raised.
const char* const ExceptionMsg[15] = {
    "Index or size is negative, or greater than the allowed value",
    "The specified range of text does not fit into a DOMString",
    "Node is inserted somewhere it doesn\"t belong ",
    "Node is used in a different document than the one that created it",
    "Invalid or illegal character is specified, such as in a name",
    "Data is specified for a node which does not support data",
    "An attempt is made to modify an object where modifications are not allowed",
    "An attempt is made to reference a node in a context where it does not exist",
    "Implementation does not support the requested type of object or operation",
    "An attempt is made to add an attribute that is already in use elsewhere",
    "An attempt is made to use an object that is not, or is no longer, usable",
    "An invalid or illegal string is specified",
    "An attempt is made to modify the type of the underlying object",
    "An attempt is made to create or change an object in a way which is incorrect with regard to namespaces",
    "A parameter or an operation is not supported by the underlying object",
};

namespace {
thread_local int DomExceptionCode = 0;
// Points at a string literal of ExceptionMsg or is null, so it is never freed and a pointer handed
// out stays valid after a reset.
thread_local const char* DomExceptionStr = nullptr;
}  // namespace

// The pair is stored before the throw, so a handler that catches the int can already ask for the
// text. A code outside 1 to 15, such as 16, is still thrown, with a null text.
void throwDomException(int code) {
    DomExceptionCode = code;
    DomExceptionStr = code >= 1 && code <= 15 ? ExceptionMsg[code - 1] : nullptr;
    throw code;
}

void ClearDomException() {
    DomExceptionCode = 0;
    DomExceptionStr = nullptr;
}

// Reading does not reset the pair: an exception already caught is still reported.
int GetDomException(const char*& message) {
    message = DomExceptionStr;
    return DomExceptionCode;
}

}  // namespace HtmlParser
