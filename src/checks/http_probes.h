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

// Connectivity: whether curl completes a request at all. Its result ends
// with a line naming the proxy when curl's environment sends the endpoint
// through one.
check_result curl_ping_check(const endpoint_url& endpoint, const run_options& options = {});
check_result check_status_code(const endpoint_url& endpoint, const run_options& options = {});
check_result check_headers(const endpoint_url& endpoint, const run_options& options = {});
check_result measure_latency(const endpoint_url& endpoint, const run_options& options = {});
check_result check_cors(const endpoint_url& endpoint, const std::string& origin,
                        const run_options& options = {});

// The reason phrase for a status code as text; "Unknown Status" when not listed.
std::string_view status_reason(std::string_view code);

// The status check's message for a code read from curl.
std::string status_code_message(std::string_view code);

// The latency line for curl's total time; with *ok false, the invalid-value
// failure text when the text is not a decimal floating-point number.
std::string latency_message(std::string_view time_total, bool* ok);

// The header lines of the final response in curl's header block (interim
// blocks skipped), with obsolete line folding replaced by a space.
std::vector<std::string> final_header_lines(std::string_view header_block);

// The CORS result for curl's header block.
std::string cors_message(std::string_view header_block);

// Whether origin is the endpoint's own origin (scheme, host and port, with
// the default ports filled in): a browser makes no CORS check there.
bool same_origin(const endpoint_url& endpoint, const std::string& origin);

// Whether a browser at origin may read the response: a "✅" line, or a "❌"
// line with the reason, then a "⚠️" line when requests with credentials
// would still be refused.
std::string cors_verdict(std::string_view header_block, const std::string& origin);

}  // namespace velmaro
