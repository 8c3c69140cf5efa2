#pragma once
// What the DNS, port and TLS checks share: the host name handed to the
// resolver, the resolver's errors in "[Errno N] ..." form, and TCP
// connections to every address of a host at once, with a time limit.

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "common/url.h"

namespace velmaro {

struct addrinfo_deleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using addrinfo_ptr = std::unique_ptr<addrinfo, addrinfo_deleter>;

// How an all-ASCII name is checked before it goes to the resolver: not at
// all, or (strict) for no empty label but the last and no label of 64
// characters or more.
enum class host_check { lenient, strict };

// Converts a host to the ASCII name handed to the resolver. Non-ASCII names
// go through IDNA the way curl converts them. Returns false and sets *error
// on failure.
bool host_to_ascii(const std::string& host, host_check check, std::string* ascii, std::string* error);

// Resolver error code as "[Errno N] description".
std::string resolver_error_text(int code);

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

// The resolver's addresses for host (already ASCII), each once, IPv4 and
// IPv6 in its order. False with *error set when the name does not resolve.
bool resolve_host(const std::string& host, std::vector<sockaddr_storage>* addresses, std::string* error);

// A host looked up once, for every check that connects to it: the ASCII
// name handed to the resolver and every address it gave, each once in its
// order; or why there are none (a name that cannot be converted, or the
// resolver's error, in "[Errno N] ..." form).
struct resolved_host {
  std::string ascii;
  std::vector<sockaddr_storage> addresses;
  std::string error;
  bool resolved() const { return error.empty(); }
};

// host converted to ASCII (check) and resolved.
resolved_host lookup_host(const std::string& host, host_check check);

// Connects to port on every address of host, looked up already
// (most_at_once at a time), all within timeout. With first_only, it stops as
// soon as an address accepts, as curl does (one that is still pending then
// counts as timed out), and keeps only the socket of the first that
// accepted; otherwise it waits for every attempt and keeps none. False with
// *error set when host did not resolve.
bool connect_to(const resolved_host& host, int port, std::chrono::milliseconds timeout, bool first_only,
                connect_attempts* result, std::string* error);

// An address as the checks name it: "127.0.0.1", "[::1]", with the port
// when port is not 0 ("[::1]:3000").
std::string address_text(const sockaddr_storage& address, int port = 0);

// A host and port as the checks name them: "api.test:443", an IPv6 address
// in brackets ("[::1]:8443").

// True for loopback and unspecified addresses: ones that reach this machine.
bool is_local_address(const sockaddr_storage& address);

}  // namespace velmaro
