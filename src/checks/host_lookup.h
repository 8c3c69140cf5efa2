#pragma once
// What the DNS, port and TLS checks share: the host name handed to the
// resolver, the resolver's errors in "[Errno N] ..." form, and a TCP
// connection to a host's first address with a time limit.

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/unique_fd.h"

namespace velmaro {

struct addrinfo_deleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using addrinfo_ptr = std::unique_ptr<addrinfo, addrinfo_deleter>;

// Converts a host to the ASCII name handed to the resolver. Non-ASCII names
// go through IDNA the way curl converts them. With strict_ascii, an
// all-ASCII name must also have no empty label but the last and no label of
// 64 characters or more. Returns false and sets *error on failure.
bool host_to_ascii(const std::string& host, bool strict_ascii, std::string* ascii, std::string* error);

// Resolver error code as "[Errno N] description".
std::string resolver_error_text(int code);

// Outcome of connect_to_host.
enum class connect_outcome { connected, not_resolved, socket_failed, refused, unreachable, timed_out, failed };

// Resolves host (already ASCII) and connects to port on its first IPv4
// address, or on its first IPv6 address when it has no IPv4 one, within
// timeout. On connected, *fd owns the socket (left non-blocking). Otherwise
// *error holds the reason in "[Errno N] ..." form.
connect_outcome connect_to_host(const std::string& host, int port, std::chrono::milliseconds timeout,
                                unique_fd* fd, std::string* error);

}  // namespace velmaro
