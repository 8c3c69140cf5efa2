#pragma once
// The CORS header check: the Access-Control-Allow-* headers a server answers
// to a request carrying the front end's origin, and whether a browser there
// may read the answer and send the configured request, decided by the Fetch
// standard's rules and checked against headless Chromium in the tests.

#include <string>
#include <vector>

#include "checks/auth_check.h"
#include "checks/check_context.h"
#include "checks/cors_headers.h"
#include "checks/cors_scan.h"
#include "curl/curl_adapter.h"
#include "common/check_result.h"
#include "common/url.h"

namespace velmaro {

// The CORS headers answered to a GET carrying the origin as a browser sends
// it (cors_message), then a line naming that form when it differs from what
// was typed. A verdict (cors_verdict) is added only for an origin that was
// typed at the prompt, is an origin at all, and is not the endpoint's own,
// where a browser makes no CORS check; otherwise a line says why there is
// none. Success whenever curl got an answer; a failed run gives the error
// line and curl's message.
// With preflight_header (a lower-case header name that the configured
// request adds and that is not CORS-safelisted), the verdict is followed by
// the preflight's: the OPTIONS request a browser sends first, judged by
// Fetch's rules, in one line.
check_result check_cors(const endpoint_url& endpoint, const origin_value& origin,
                        const std::string& preflight_header, const curl_options& options);

// The check of one run, with its endpoint and curl's options.
check_result check_cors(const check_context& run, const origin_value& origin, const std::string& preflight_header);

// The lower-case name of the header that the configured request adds and
// that is not CORS-safelisted, so that a browser sends a preflight first:
// authorization for a token or Basic credentials, the API key's header;
// empty for none.
std::string preflight_header_for(const auth_data& auth);

}  // namespace velmaro
