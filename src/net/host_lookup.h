#pragma once
// The host name handed to the resolver, the resolver's errors in
// "[Errno N] ..." form, and a host looked up once for every check that
// connects to it.

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The resolver's addresses for host (already ASCII), each once, IPv4 and
// IPv6 in its order. False with *error and *code (the resolver's EAI_ code)
// set when the name does not resolve.
bool resolve_host(const std::string& host, std::vector<sockaddr_storage>* addresses, std::string* error, int* code);

// A host looked up once, for every check that connects to it: the ASCII
// name handed to the resolver and every address it gave, each once in its
// order; or why there are none (a name that cannot be converted, or the
// resolver's error, in "[Errno N] ..." form).
struct resolved_host {
  std::string ascii;
  std::vector<sockaddr_storage> addresses;
  std::string error;
  // The resolver's own answer when it failed (EAI_NONAME, EAI_AGAIN, ...);
  // 0 when it succeeded or never ran.
  int code = 0;
  bool resolved() const { return error.empty(); }
};

// Whether host is an IPv4 or IPv6 address literal (an IPv6 zone, after
// "%", left aside), not a name.
bool is_address_literal(std::string_view host);

// host converted to ASCII (check) and resolved.
resolved_host lookup_host(const std::string& host, host_check check);

// An address as the checks name it: "127.0.0.1", "[::1]", with the port
// when port is not 0 ("[::1]:3000").
std::string address_text(const sockaddr_storage& address, int port = 0);

// True for loopback and unspecified addresses: ones that reach this machine.
bool is_local_address(const sockaddr_storage& address);

}  // namespace velmaro
