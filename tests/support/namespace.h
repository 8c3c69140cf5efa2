#pragma once
// Set by the namespace test program's main: empty when the tests run inside
// their private namespaces, otherwise why they cannot.

#include <string>

namespace velmaro::fixture {

extern std::string namespace_skip_reason;

// Moves this process into private network and mount namespaces with the
// hosts below. Returns "" on success, otherwise why it could not (it needs
// root).
std::string enter_private_namespace();

// Inside the namespaces: 127.0.0.5 is api.test, 127.0.0.6 other.test,
// 127.0.0.7 xn--caf-dma.test, and fd00::5 (never reached) v6only.test; nothing
// else resolves.

}  // namespace velmaro::fixture
