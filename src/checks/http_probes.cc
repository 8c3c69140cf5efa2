#include "checks/http_probes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include "checks/curl_probes.h"
#include "common/text.h"

namespace velmaro {
namespace {

struct status_text {
  std::string_view code;
  std::string_view reason;
};

constexpr status_text status_texts[] = {
    {"200", "OK"},           {"201", "Created"},
    {"204", "No Content"},   {"301", "Moved Permanently"},
    {"302", "Found"},        {"400", "Bad Request"},
    {"401", "Unauthorized"}, {"403", "Forbidden"},
    {"404", "Not Found"},    {"429", "Too Many Requests"},
    {"500", "Internal Server Error"}, {"502", "Bad Gateway"},
    {"503", "Service Unavailable"},   {"504", "Gateway Timeout"},
};

constexpr std::string_view relevant_headers[] = {
    "access-control-allow-origin",
    "access-control-allow-credentials",
    "access-control-allow-methods",
    "access-control-allow-headers",
};

// A decimal number as curl writes a time, and nothing else: one optional sign,
// digits with at most one point (at least one digit), and an optional
// exponent "e" or "E", a sign and digits. "inf", "nan" and hexadecimal forms,
// which from_chars would take, are not numbers here.
bool is_decimal_number(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') ++digits;
    else if (t[i] == '.' && !point) point = true;
    else break;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++exponent;
    if (exponent == 0) return false;
  }
  return i == t.size();
}

std::string marked(std::string_view mark, std::string_view text) {
  return std::string(mark) + " " + std::string(text);
}

check_result run_probe(curl_probe probe, const std::string& endpoint, const run_options& options,
                       const std::string& extra_header = {}) {
  return run_curl(curl_request(probe, endpoint, extra_header), options);
}

}  // namespace

std::string_view status_reason(std::string_view code) {
  for (const auto& row : status_texts) {
    if (row.code == code) return row.reason;
  }
  return "Unknown Status";
}

std::string status_code_message(std::string_view code) {
  std::string message = "HTTP Status Code: " + std::string(code) + " " + std::string(status_reason(code));
  if (code == "429") return marked(mark_warn, message);
  if (code.starts_with('2')) return marked(mark_ok, message);
  if (code.starts_with('4') || code.starts_with('5')) return marked(mark_fail, message);
  return message;
}

std::string latency_message(std::string_view time_total, bool* ok) {
  std::string_view text = trim_view(time_total);
  double value = 0;
  *ok = is_decimal_number(text);
  if (*ok) {
    if (text.starts_with('+')) text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    *ok = ec == std::errc() && end == text.data() + text.size();
  }
  if (!*ok) return marked(mark_fail, "Latency measurement returned invalid value.");
  // Sized for the number: a finite double can take over 300 digits.
  std::string formatted(static_cast<size_t>(std::snprintf(nullptr, 0, "%.3f", value)), '\0');
  std::snprintf(formatted.data(), formatted.size() + 1, "%.3f", value);
  return marked(mark_ok, "Latency: " + formatted + " seconds");
}

std::string cors_message(std::string_view header_block) {
  // Only the final response counts, as for a browser: interim 1xx blocks
  // (and a proxy's CONNECT answer) come first, each ended by a blank line.
  while (header_block.ends_with('\n')) header_block.remove_suffix(1);
  if (size_t blank = header_block.rfind("\n\n"); blank != std::string_view::npos) {
    header_block.remove_prefix(blank + 2);
  }
  std::vector<std::string_view> kept;
  bool wildcard = false;
  while (!header_block.empty()) {
    size_t eol = header_block.find('\n');
    std::string_view line = header_block.substr(0, eol);
    header_block = eol == std::string_view::npos ? std::string_view() : header_block.substr(eol + 1);
    size_t sep = line.find(": ");
    if (sep == std::string_view::npos) continue;
    std::string key = lower_ascii(line.substr(0, sep));
    std::string_view value = line.substr(sep + 2);
    bool relevant = false;
    for (auto name : relevant_headers) relevant = relevant || key == name;
    if (!relevant) continue;
    kept.push_back(line);
    if (key == relevant_headers[0] && trim_view(value).find('*') != std::string_view::npos) {
      wildcard = true;
    }
  }
  if (kept.empty()) return "No relevant CORS headers found.";
  std::string out = "Relevant CORS headers:";
  for (auto line : kept) {
    out += '\n';
    out += line;
  }
  // The note goes on its own last line, once however many wildcards were seen.
  if (wildcard) {
    out += '\n';
    out += marked(mark_warn, "Wildcard origin (*) means credentials won't be accepted.");
  }
  return out;
}

check_result curl_ping_check(const std::string& endpoint, const run_options& options) {
  std::cout << "Running curl to verify API endpoint is operational..." << std::endl;
  check_result run = run_probe(curl_probe::connectivity, endpoint, options);
  if (run.success) return {marked(mark_ok, "API connectivity test successful."), true};
  return {marked(mark_fail, "curl connectivity test failed.\n") + run.result, false};
}

check_result check_status_code(const std::string& endpoint, const run_options& options) {
  check_result run = run_probe(curl_probe::status_code, endpoint, options);
  if (!run.success) return {marked(mark_fail, "Error retrieving HTTP Status Code"), false};
  return {status_code_message(trim_view(run.result)), true};
}

check_result check_headers(const std::string& endpoint, const run_options& options) {
  check_result run = run_probe(curl_probe::headers, endpoint, options);
  if (!run.success) return {marked(mark_fail, "Failed to retrieve HTTP headers."), false};
  return {marked(mark_ok, "HTTP Headers retrieved:\n") + run.result, true};
}

check_result measure_latency(const std::string& endpoint, const run_options& options) {
  check_result run = run_probe(curl_probe::latency, endpoint, options);
  if (!run.success) return {marked(mark_fail, "Error measuring latency"), false};
  bool ok = false;
  std::string message = latency_message(run.result, &ok);
  return {message, ok};
}

check_result check_cors(const std::string& endpoint, const std::string& origin, const run_options& options) {
  check_result run = run_probe(curl_probe::cors, endpoint, options, "Origin: " + origin);
  if (!run.success) return {marked(mark_fail, "Error checking CORS headers"), false};
  return {cors_message(run.result), true};
}

}  // namespace velmaro
