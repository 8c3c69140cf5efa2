#pragma once
// The four plain-GET probes (connectivity, status code, headers, latency) and
// the CORS header check. Each runs curl once through run_cmd, reads its
// output and never lets a failure escape.

#include <string>
#include <string_view>

#include "checks/command_runner.h"
#include "common/common.h"

namespace velmaro {

// Writes "Running curl to verify API endpoint is operational..." first.
check_result curl_ping_check(const std::string& endpoint, const run_options& options = {});
check_result check_status_code(const std::string& endpoint, const run_options& options = {});
check_result check_headers(const std::string& endpoint, const run_options& options = {});
check_result measure_latency(const std::string& endpoint, const run_options& options = {});
check_result check_cors(const std::string& endpoint, const std::string& origin,
                        const run_options& options = {});

// The reason phrase for a status code as text; "Unknown Status" when not listed.
std::string_view status_reason(std::string_view code);

// The status check's message for a code read from curl.
std::string status_code_message(std::string_view code);

// The latency line for curl's total time, or nothing when the text is not a
// decimal floating-point number.
std::string latency_message(std::string_view time_total, bool* ok);

// The CORS result for curl's header block.
std::string cors_message(std::string_view header_block);

}  // namespace velmaro
