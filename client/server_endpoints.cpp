/*
 * Sets both fallback globals once, during static initialisation, from the environment or else from
 * built-in values; later changes to the environment don't reach them.
 */
#include "client/server_endpoints.h"

#include <cstdlib>
#include <sstream>

namespace {

std::string DefaultServerHost() {
    const char* configured = std::getenv("PYVRQ_TEST_DEFAULT_SERVER");
    // An empty variable counts as unset here, unlike the fail-over list's.
    return configured != nullptr && *configured != '\0' ? configured : "vrq-default.invalid";
}

ServerEndpointTable FailoverTable() {
    if (const char* configured = std::getenv("PYVRQ_TEST_FAILOVER_SERVERS")) return ParseServerEndpointTable(configured);
    return {
        {"192.0.2.1", "vrq-alternative-1.invalid"},
        {"198.51.100.1", "vrq-alternative-2.invalid"},
        {"203.0.113.1", "vrq-alternative-3.invalid"},
    };
}

}  // namespace

const std::string vrq_default_server_host = DefaultServerHost();
const ServerEndpointTable vrq_quorvane_dns = FailoverTable();

ServerEndpointTable ParseServerEndpointTable(const std::string& text) {
    ServerEndpointTable table;
    std::istringstream pairs(text);
    std::string pair;
    while (std::getline(pairs, pair, ';')) {
        const auto comma = pair.find(',');
        // Both halves must be non-empty: "a,b;,c;d,;e" yields only (a, b). The first comma splits,
        // so "a,b,c" gives the host "b,c".
        if (comma == std::string::npos || comma == 0 || comma + 1 == pair.size()) continue;
        table.emplace_back(pair.substr(0, comma), pair.substr(comma + 1));
    }
    return table;
}
