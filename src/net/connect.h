#pragma once
// TCP connections to every address of a host at once, within one time
// limit, as the port and TLS checks make them: what each address did, and
// the socket of the first to accept.

#include <chrono>
#include <string>
#include <vector>

#include "net/host_lookup.h"
#include "common/unique_fd.h"

namespace velmaro {

// How one connection attempt ended.
enum class connect_outcome { connected, not_resolved, socket_failed, refused, unreachable, timed_out, failed };

// One address of the host and what a connection to it did.
struct address_attempt {
  std::string address;  // "127.0.0.1", "[::1]"
  connect_outcome outcome = connect_outcome::timed_out;
  std::string error;    // "[Errno N] ..." unless connected
  unique_fd fd;         // the connected socket (non-blocking), when kept
};

// Every address tried, in the resolver's order; when the name did not
// resolve, *error holds the reason and the list is empty.
struct connect_attempts {
  std::vector<address_attempt> attempts;
  // The first attempt in the resolver's order that connected; -1 for none.
  int first_connected() const;
};

// How many of the resolver's addresses are tried at once, at most; the
// rest follow as attempts end, all within the same bound.
inline constexpr size_t most_at_once = 20;

// Connects to port on every address of host, looked up already
// (most_at_once at a time), all within timeout. With first_only, it stops as
// soon as an address accepts, as curl does (one that is still pending then
// counts as timed out), and keeps only the socket of the first that
// accepted; otherwise it waits for every attempt and keeps none. False with
// *error set when host did not resolve.
bool connect_to(const resolved_host& host, int port, std::chrono::milliseconds timeout, bool first_only,
                connect_attempts* result, std::string* error);

}  // namespace velmaro
