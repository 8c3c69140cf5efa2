#pragma once
// The four plain-GET probes (connectivity, status code, headers, latency) and
// the CORS header check. Each runs curl once through run_cmd, reads its
// output and never lets a failure escape.

#include <string>
#include <string_view>
#include <vector>

#include "checks/command_runner.h"
#include "common/check_result.h"
#include "common/url.h"

namespace velmaro {

// Connectivity: success when curl completes a request at all, whatever the
// status. Then where curl connected, a note when curl's configuration file
// exists, and a line when curl did not go straight to the endpoint (a
// proxy, or nothing to explain it). A failure shows curl's message.
check_result curl_ping_check(const endpoint_url& endpoint, const run_options& options = {});

// The status code with its reason phrase (status_code_message); success
// whenever a code arrived, a 404 included. A failed run gives the error
// line, then curl's message with the status that had arrived first.
check_result check_status_code(const endpoint_url& endpoint, const run_options& options = {});

// The response headers exactly as curl wrote them, status line first; a
// failed run gives the error line and curl's message.
check_result check_headers(const endpoint_url& endpoint, const run_options& options = {});

// curl's total time (latency_message); success false when curl failed or
// wrote a time that is not a number.
check_result measure_latency(const endpoint_url& endpoint, const run_options& options = {});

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

// The registered reason phrase for a status code given as text; "Unknown
// Status" for a code the registry does not list (or that is not a code).
std::string_view status_reason(std::string_view code);

// The status check's message for a code read from curl: ✅ for 2xx, ❌ for
// 4xx and 5xx, ⚠️ for 429, and no marker for the rest.
std::string status_code_message(std::string_view code);

// The latency line for curl's total time, to three decimals. When the text
// is not a plain decimal number (no "inf", "nan" or hexadecimal), *ok is
// false and the invalid-value failure text comes back.
std::string latency_message(std::string_view time_total, bool* ok);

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

// The CORS listing for curl's header block: the Access-Control-Allow-*
// lines as received, or "No relevant CORS headers found.", with the
// wildcard note on its own last line when the allowed origin is "*".
std::string cors_message(std::string_view header_block);

// Whether origin is the endpoint's own origin (scheme, host and port, with
// the default ports filled in): a browser makes no CORS check there. An
// origin that is not a URL is never the endpoint's own.
bool same_origin(const endpoint_url& endpoint, const std::string& origin);

// Whether a browser at origin may read the response: a "✅" line, or a "❌"
// line with the reason, then a "⚠️" line when requests with credentials
// would still be refused.
// With a refusal, *refusal (when given) receives its reason.
// sent, when not empty, is the Origin the request carried instead of origin
// ("null" once a redirect tainted it).
// *without_credentials (when given) becomes true with that "⚠️" line.
std::string cors_verdict(std::string_view header_block, const std::string& origin,
                         std::string* refusal = nullptr, const std::string& sent = {},
                         bool* without_credentials = nullptr);

}  // namespace velmaro
