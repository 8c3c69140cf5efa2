#pragma once
// The port check: whether a TCP connection to a chosen port of the host
// opens within 5 seconds, and when it does not, why.

#include <chrono>
#include <string>

#include "checks/check_context.h"
#include "net/host_lookup.h"
#include "common/check_result.h"

namespace velmaro {

// Connects to every address of the host (IPv4 and IPv6, in the resolver's
// order, up to 20 at a time, every one within the bound). OPEN when at least one accepts; otherwise the
// CLOSED text followed by the reason for the first address: refused,
// unreachable or no answer in time. With more than one address, a line for
// each follows ("[::1]: open").
// REQUIRES: 1 <= port <= 65535.
check_result check_open_port(const std::string& host, int port,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The same on addresses looked up already (by the DNS check); host is the
// name shown.
check_result check_open_port(const std::string& host, const resolved_host& resolved, int port,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The check of one run on the DNS check's addresses; its facts say whether
// port is the endpoint's own.
check_result check_open_port(const check_context& run, int port);

}  // namespace velmaro
