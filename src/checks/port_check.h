#pragma once
// The port check: whether a TCP connection to a chosen port of the host
// opens within 5 seconds, and when it does not, why.

#include <chrono>
#include <string>

#include "common/check_result.h"

namespace velmaro {

// Connects to the host's first IPv4 address (its first IPv6 address when it
// has none). A connection that is not made gives the CLOSED text followed by
// the reason: refused, unreachable or no answer in time.
// REQUIRES: 1 <= port <= 65535.
check_result check_open_port(const std::string& host, int port,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace velmaro
