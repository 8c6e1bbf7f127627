// The server endpoints a client falls back on: the default endpoint (the
// INI constructor's host when the file names none) and the fail-over table
// tried when the default endpoint cannot be reached.
//
// They are settings, fixed when the module is loaded. Built in are
// placeholders that can never resolve (host names under the reserved
// ".invalid" domain, addresses from the documentation ranges), so a build
// contacts no server it was not told about. Deployments and tests set them
// through the environment before the module is loaded:
//   PYVRQ_TEST_DEFAULT_SERVER    the default endpoint's host name
//   PYVRQ_TEST_FAILOVER_SERVERS  "address,host;address,host;..." in the
//                                order they are tried; an empty value gives
//                                an empty table, a malformed pair is left out
#pragma once

#include <string>
#include <utility>
#include <vector>

// (IPv4 address text, host name) pairs, in the order fail-over tries them.
using ServerEndpointTable = std::vector<std::pair<std::string, std::string>>;

extern const std::string vrq_default_server_host;
extern const ServerEndpointTable vrq_quorvane_dns;

// The table a PYVRQ_TEST_FAILOVER_SERVERS value describes.
ServerEndpointTable ParseServerEndpointTable(const std::string& text);
