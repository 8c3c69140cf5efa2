#pragma once
// The DNS check: every address the system resolver returns for the host.

#include <string>

#include "common/check_result.h"

namespace velmaro {

// Resolves every address of host (IDNA-converted when not ASCII), of any
// family, each listed once in the resolver's order. A host that does not
// resolve, is empty or cannot be converted gives the failure text.
check_result dns_lookup(const std::string& host);

}  // namespace velmaro
