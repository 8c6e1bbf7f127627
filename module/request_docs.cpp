/*
 * Joins the signature line, the summary and a "Parameters:" heading, then appends each given line
 * in order; an empty list leaves the heading alone.
 */
#include "module/request_docs.h"

namespace pyvrq {

std::string RequestDoc(const char* name, const char* signature, const char* result, const char* summary,
                       std::initializer_list<const char*> lines) {
    std::string doc = std::string(name) + signature + " -> " + result + "\n\n" + summary + "\n\nParameters:";
    for (const char* line : lines) doc += std::string("\n") + line;
    return doc;
}

}  // namespace pyvrq
