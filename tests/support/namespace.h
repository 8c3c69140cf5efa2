#pragma once
// Set by the namespace test program's main: empty when the tests run inside
// their private namespaces, otherwise why they cannot.

#include <string>

namespace velmaro::fixture {

extern std::string namespace_skip_reason;

// Set with it: empty when the tests run as root itself, otherwise why a test
// that switches to another user cannot (a user namespace maps one user).
extern std::string other_users_skip_reason;

// Set by the loopback test program's main: empty when its own hosts file is
// in place (localhost is 127.0.0.1 alone), otherwise why it is not. Tests
// that look a name up skip then, since the machine's hosts file decides.
extern std::string hosts_skip_reason;

// Moves this process into private network and mount namespaces with the
// hosts below: directly as root, otherwise inside a user namespace of its
// own where this user is root over those namespaces only. Returns "" on
// success, otherwise why it could not.
std::string enter_private_namespace();

// Moves this process into a private mount namespace (inside a user
// namespace of its own when not root, mapped to the same user) whose
// /etc/hosts maps localhost to 127.0.0.1 alone and ip6-localhost to ::1, and
// whose name lookups read only that file. The network is the machine's.
// Returns "" on success, otherwise why it could not.
std::string enter_private_hosts();

// Inside the namespaces: 127.0.0.5 is api.test, 127.0.0.6 other.test,
// fd00:acc::15 is an address of the loopback interface, dual.test is ::1
// and 127.0.0.1, mixed.test 198.51.100.7 (unreachable) and
// 127.0.0.1,
// 127.0.0.7 xn--caf-dma.test, and fd00::5 (never reached) v6only.test; nothing
// else resolves.

}  // namespace velmaro::fixture
