#pragma once
// The diagnosis: after the nine checks, one statement of what is wrong (or
// that nothing is), drawn from the facts the checks found, the root cause
// first and what follows from it folded into it, then one line for each
// warning that stands.

#include <string>
#include <vector>

#include "common/check_result.h"

namespace velmaro {

// One section that ran: which check, the title it is shown under (named in
// the lines as "see ..."), and its result.
struct diagnosed_section {
  check_id check;
  std::string title;
  check_result result;
};

struct diagnosis_input {
  // Every section that ran, in run order.
  std::vector<diagnosed_section> sections;
  std::string host;    // the host the endpoint names
  bool https = false;  // the endpoint's scheme
  std::string origin;  // the Origin the CORS check sent
  // The endpoint's URL carries user-info, which curl sends with every
  // request as Basic credentials, the status check's included.
  bool userinfo = false;
  // The time limit each curl request was given, in seconds.
  double curl_limit_seconds = 14.5;
};

// The lines, each naming the block that shows the evidence:
// - a root cause only on the evidence of curl's own requests (their exit
//   codes and write-out): the name did not resolve, the proxy could not be
//   used, the connection was refused or unanswered, the TLS handshake
//   stalled or failed, the certificate was not trusted;
// - a line of its own where a check of ours saw what curl's requests did
//   not (a port other than the endpoint's, another trust set), never a
//   root cause;
// - the answers: refused credentials first, the status, the authenticated
//   request's status, a redirect, CORS and the preflight;
// - then one line for each warning.
// "✅ No problem found: ..." only when nothing failed and no warning stands;
// with warnings, the answer comes first. Never fails.
check_result diagnose(const diagnosis_input& in);

// text with each "{name}" of values replaced, in one pass: what a value
// holds is never read as a name again.
// The sentence is the program's own words; the values keep their pieces.
text fill_in(std::string_view sentence, const std::vector<std::pair<std::string_view, text>>& values);

}  // namespace velmaro
