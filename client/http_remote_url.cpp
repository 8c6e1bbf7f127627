#include "client/http_remote_url.h"

#include <stdexcept>
#include <string_view>

#include <ada.h>

HttpRemoteUrl SplitHttpRemoteUrl(const std::string& text) {
    const auto parsed = ada::parse<ada::url_aggregator>(text);
    if (!parsed) throw std::invalid_argument("invalid URL");
    std::string_view scheme = parsed->get_protocol();  // lower case, with its ':'
    scheme.remove_suffix(1);
    const auto plus = scheme.find('+');
    if (plus == std::string_view::npos) return {"", text};
    // The parser drops leading blanks and tabs or line breaks anywhere, so
    // the '+' is looked up in the input itself: the first one there is the
    // scheme's.
    return {std::string(scheme.substr(0, plus)), text.substr(text.find('+') + 1)};
}
