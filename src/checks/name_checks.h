#pragma once
// The checks that talk to the operating system directly: name resolution of
// the host string and a TCP connection to a chosen port. Also the host-name
// conversion and IPv4 connect that the TLS check shares.

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/common.h"
#include "common/unique_fd.h"

namespace velmaro {

struct addrinfo_deleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using addrinfo_ptr = std::unique_ptr<addrinfo, addrinfo_deleter>;

// Converts a host string to the ASCII name handed to the resolver. Non-ASCII
// names go through IDNA the way curl converts them. With strict_ascii, an
// all-ASCII name must also have no empty label but the last and no label of
// 64 characters or more. Returns false and sets *error on failure.
bool host_to_ascii(const std::string& host, bool strict_ascii, std::string* ascii, std::string* error);

// Resolver error code as "[Errno N] description".
std::string resolver_error_text(int code);

// Writes "Running DNS check..." and resolves every address of the host.
check_result dns_lookup(const std::string& hostname);

// Connects over IPv4 TCP with a 5-second limit.
// REQUIRES: 1 <= port <= 65535.
check_result check_open_port(const std::string& hostname, int port);

// Outcome of connect_ipv4.
enum class connect_outcome { connected, not_resolved, socket_failed, refused, timed_out };

// Resolves host (already ASCII) to its first IPv4 address and connects to
// port within timeout. On connected, *fd owns the socket (left non-blocking).
// Otherwise *error holds the reason in "[Errno N] ..." form.
connect_outcome connect_ipv4(const std::string& host, int port, std::chrono::milliseconds timeout,
                             unique_fd* fd, std::string* error);

}  // namespace velmaro
