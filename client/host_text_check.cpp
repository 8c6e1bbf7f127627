/*
 * Passes host texts through unchanged or throws, as IsHostText decides.
 */
#include "client/host_text_check.h"

#include <stdexcept>

#include "net/connector/host_text.h"

// The result refers to text itself, which must outlive it.
const std::string& CheckedHostText(const std::string& text, const std::string& what) {
    if (!IsHostText(text)) throw std::invalid_argument("Client(): " + what + " must not hold a line break or a NUL");
    return text;
}
