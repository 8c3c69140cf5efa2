#pragma once
// The diagnosis: after the nine checks, one statement of what is wrong (or
// that nothing is), drawn from what the checks found, the root cause first
// and what follows from it folded into it.

#include <string>
#include <utility>
#include <vector>

#include "common/check_result.h"

namespace velmaro {

struct diagnosis_input {
  // Every section that ran, in run order: its title and its result.
  std::vector<std::pair<std::string, check_result>> sections;
  std::string host;    // the host the endpoint names
  bool https = false;  // the endpoint's scheme
  std::string origin;  // the Origin the CORS check sent
};

// One line per finding, each naming the block that shows the evidence; "✅
// No problem found: ..." with the status and the total time when there is
// none. Never fails.
check_result diagnose(const diagnosis_input& in);

}  // namespace velmaro
