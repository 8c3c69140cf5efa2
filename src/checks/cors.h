#pragma once
// The CORS header check: the Access-Control-Allow-* headers a server answers
// to a request carrying the front end's origin, and whether a browser there
// may read the answer and send the configured request, decided by the Fetch
// standard's rules and checked against headless Chromium in the tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/auth_check.h"
#include "curl/command_runner.h"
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
                        const std::string& preflight_header = {}, const run_options& options = {});

// The origins the scan of careless matches sends, in its order, for the
// front end's origin (or the endpoint's own when none was typed): one an
// origin nobody owns, null, and those that a prefix, suffix, unescaped-dot,
// plain-http or subdomain match lets in. Empty for an endpoint with
// user-info, which a browser's fetch refuses at all.
std::vector<std::string> scan_origins_for(const endpoint_url& endpoint, const origin_value& origin);

// The lower-case name of the header that the configured request adds and
// that is not CORS-safelisted, so that a browser sends a preflight first:
// authorization for a token or Basic credentials, the API key's header;
// empty for none.
std::string preflight_header_for(const auth_data& auth);

// The header lines of the final response in curl's header block (interim
// blocks skipped), with obsolete line folding replaced by a space. Never
// fails: a block without header lines gives an empty list.
std::vector<std::string> final_header_lines(std::string_view header_block);

// One field of a header section: its name and value as a browser reads
// them (white space around each left out) and the line as received.
struct header_field {
  std::string name;
  std::string value;
  std::string line;
  // Whether the name, in lower case, is lower_name.
  bool is(std::string_view lower_name) const;
};

// The fields of the final response's header section (final_header_lines),
// the one parse that the listing and the verdict share. Lines without a
// colon, and the status line, are left out.
std::vector<header_field> final_header_fields(std::string_view header_block);

// The value of every field named lower_name in the final response, in
// order, joined with ", " as Fetch combines a header list; nullopt when
// there is none.
std::optional<std::string> combined_value(std::string_view header_block, std::string_view lower_name);

// The CORS listing for curl's header block: the Access-Control-Allow-*
// lines as received, or "No relevant CORS headers found.", with the
// wildcard note on its own last line when the allowed origin is "*".
text cors_message(std::string_view header_block);

// Whether a browser at origin may read the response: a "✅" line, or a "❌"
// line with the reason, then a "⚠️" line when requests with credentials
// would still be refused.
// With a refusal, *refusal (when given) receives its reason.
// sent, when not empty, is the Origin the request carried instead of origin
// ("null" once a redirect tainted it).
// *without_credentials (when given) becomes true with that "⚠️" line.
text cors_verdict(std::string_view header_block, const std::string& origin, text* refusal = nullptr,
                  const std::string& sent = {}, bool* without_credentials = nullptr);

}  // namespace velmaro
