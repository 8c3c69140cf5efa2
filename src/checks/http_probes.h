#pragma once
// The four plain-GET probes (connectivity, status code, headers, latency).
// Each runs curl once through run_cmd, reads its output and never lets a
// failure escape.

#include <string>
#include <string_view>
#include <vector>

#include "common/http_status.h"
#include "checks/check_context.h"
#include "curl/curl_adapter.h"
#include "net/host_lookup.h"
#include "common/check_result.h"
#include "common/url.h"

namespace velmaro {

// Connectivity: success when curl completes a request at all, whatever the
// status. Then where curl connected, a note when curl's configuration file
// exists, and a line when curl did not go straight to the endpoint (a
// proxy, or nothing to explain it). A failure shows curl's message.
// The host's own addresses come from lookup when given (the DNS check's).
check_result curl_ping_check(const endpoint_url& endpoint, const curl_options& options,
                             const resolved_host* lookup = nullptr);

// The status code with its reason phrase (status_code_message); success
// whenever a code arrived, a 404 included. A failed run gives the error
// line, then curl's message with the status that had arrived first.
check_result check_status_code(const endpoint_url& endpoint, const curl_options& options);

// The response headers exactly as curl wrote them, status line first; a
// failed run gives the error line and curl's message.
check_result check_headers(const endpoint_url& endpoint, const curl_options& options);

// curl's total time (latency_message); success false when curl failed or
// wrote a time that is not a number.
check_result measure_latency(const endpoint_url& endpoint, const curl_options& options);

// The status check's message for a code read from curl: ✅ for 2xx, ❌ for
// 4xx and 5xx, ⚠️ for 429, and no marker for the rest.
text status_code_message(std::string_view code);

// The latency line for curl's total time, to three decimals. When the text
// is not a plain decimal number (no "inf", "nan" or hexadecimal), *ok is
// false and the invalid-value failure text comes back.
text latency_message(std::string_view time_total, bool* ok);

// "✅ Latency: {seconds to three decimals} seconds".
text latency_text(double seconds);

// The checks of one run, with its endpoint, curl's options and (for the
// connectivity check) the DNS check's addresses.
check_result curl_ping_check(const check_context& run);
check_result check_status_code(const check_context& run);
check_result check_headers(const check_context& run);
check_result measure_latency(const check_context& run);

}  // namespace velmaro
