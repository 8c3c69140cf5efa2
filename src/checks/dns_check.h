#pragma once
// The DNS check: every address the system resolver returns for the host.

#include <string>

#include "checks/check_context.h"
#include "net/host_lookup.h"
#include "common/check_result.h"

namespace velmaro {

// Resolves every address of host (IDNA-converted when not ASCII), of any
// family, each listed once in the resolver's order. A host that does not
// resolve, is empty or cannot be converted gives the failure text.
// The lookup itself goes into *lookup when given, for the checks that
// connect to the host: the name is resolved once.
check_result dns_lookup(const std::string& host, resolved_host* lookup = nullptr);

// The check of one run: the endpoint's host, its lookup kept in run.lookup.
check_result dns_lookup(check_context& run);

}  // namespace velmaro
