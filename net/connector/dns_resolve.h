// A blocking name lookup on the calling thread.
#pragma once

#include <string>

// The first address `host` resolves to (TCP, no service, only address
// families configured here), as text: dotted IPv4 or IPv6. Empty when the
// lookup fails or finds nothing; never throws.
std::string dns_resolve(const std::string& host);
