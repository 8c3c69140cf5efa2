#include "checks/http_probes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "checks/curl_probes.h"
#include "checks/failure_text.h"
#include "checks/host_lookup.h"
#include "checks/proxy.h"
#include "common/secrets.h"
#include "common/text.h"

namespace velmaro {
namespace {

struct status_text {
  std::string_view code;
  std::string_view reason;
};

// Every code of the IANA HTTP Status Code Registry with its registered
// reason, the names RFC 9110 uses. 306 and 418 are registered as unused and
// 104 only for a while, so they have none.
constexpr status_text status_texts[] = {
    {"100", "Continue"}, {"101", "Switching Protocols"}, {"102", "Processing"}, {"103", "Early Hints"},
    {"200", "OK"}, {"201", "Created"}, {"202", "Accepted"}, {"203", "Non-Authoritative Information"},
    {"204", "No Content"}, {"205", "Reset Content"}, {"206", "Partial Content"}, {"207", "Multi-Status"},
    {"208", "Already Reported"}, {"226", "IM Used"},
    {"300", "Multiple Choices"}, {"301", "Moved Permanently"}, {"302", "Found"}, {"303", "See Other"},
    {"304", "Not Modified"}, {"305", "Use Proxy"}, {"307", "Temporary Redirect"}, {"308", "Permanent Redirect"},
    {"400", "Bad Request"}, {"401", "Unauthorized"}, {"402", "Payment Required"}, {"403", "Forbidden"},
    {"404", "Not Found"}, {"405", "Method Not Allowed"}, {"406", "Not Acceptable"},
    {"407", "Proxy Authentication Required"}, {"408", "Request Timeout"}, {"409", "Conflict"}, {"410", "Gone"},
    {"411", "Length Required"}, {"412", "Precondition Failed"}, {"413", "Content Too Large"},
    {"414", "URI Too Long"}, {"415", "Unsupported Media Type"}, {"416", "Range Not Satisfiable"},
    {"417", "Expectation Failed"}, {"421", "Misdirected Request"}, {"422", "Unprocessable Content"},
    {"423", "Locked"}, {"424", "Failed Dependency"}, {"425", "Too Early"}, {"426", "Upgrade Required"},
    {"428", "Precondition Required"}, {"429", "Too Many Requests"}, {"431", "Request Header Fields Too Large"},
    {"451", "Unavailable For Legal Reasons"},
    {"500", "Internal Server Error"}, {"501", "Not Implemented"}, {"502", "Bad Gateway"},
    {"503", "Service Unavailable"}, {"504", "Gateway Timeout"}, {"505", "HTTP Version Not Supported"},
    {"506", "Variant Also Negotiates"}, {"507", "Insufficient Storage"}, {"508", "Loop Detected"},
    {"510", "Not Extended"}, {"511", "Network Authentication Required"},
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

curl_outcome run_probe(curl_probe probe, const endpoint_url& endpoint, const run_options& options,
                       const std::vector<std::string>& extra_headers = {}) {
  return run_curl(curl_request(probe, {endpoint.text, endpoint.has_password()}, extra_headers), options);
}

// The endpoint's "host:port", as the diagnosis names it.
std::string where(const endpoint_url& endpoint) { return host_port_text(endpoint.host, endpoint.port); }

// The phases of the latency request from curl's times, as differences:
// "DNS 0.002 s · connect 0.011 s · TLS 0.043 s · server 0.310 s · transfer
// 0.004 s", TLS left out for plain HTTP, and the slowest of them ("server
// 0.310 s"). read is false when the times do not read.
struct phase_times {
  bool read = false;
  double total = 0;
  std::string line;
  std::string slowest;
};

phase_times read_phases(std::string_view times, bool tls) {
  double t[5] = {};
  for (double& value : t) {
    times = trim_view(times);
    size_t end = times.find(' ');
    std::string_view field = times.substr(0, end);
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || ptr != field.data() + field.size()) return {};
    times = end == std::string_view::npos ? std::string_view() : times.substr(end);
  }
  const double total = t[0], lookup = t[1], connect = t[2], appconnect = t[3], start = t[4];
  const double handshaken = tls ? appconnect : connect;
  phase_times out;
  out.read = true;
  out.total = total;
  double longest = -1;
  auto part = [&](const char* name, double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %.3f s", name, seconds < 0 ? 0.0 : seconds);
    if (seconds > longest) {
      longest = seconds;
      out.slowest = text;
    }
    return std::string(text);
  };
  out.line = part("DNS", lookup) + " \u00B7 " + part("connect", connect - lookup);
  if (tls) out.line += " \u00B7 " + part("TLS", appconnect - connect);
  out.line += " \u00B7 " + part("server", start - handshaken) + " \u00B7 " + part("transfer", total - start);
  return out;
}

// A failed probe's text, with the endpoint's "host:port" for the diagnosis.
check_result failed(std::string_view line, const std::string& cause, const curl_outcome& run,
                    const endpoint_url& endpoint, request_kind request,
                    connection_state connection = connection_state::unknown) {
  return probe_failure(line, cause, run, request, where(endpoint), connection);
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

check_result curl_ping_check(const endpoint_url& endpoint, const run_options& options, const resolved_host* lookup) {
  curl_outcome run = run_probe(curl_probe::connectivity, endpoint, options);
  check_result r;
  if (run.success) {
    r = {marked(mark_ok, "API connectivity test successful."), true};
  } else {
    // The runner's line: its timeout message when time ran out, then curl's
    // own report of how far it got.
    std::string runner_text = run.cause;
    if (run.timed_out && !run.runner_failed) runner_text = marked(mark_fail, "Command timed out.") + "\n" + run.cause;
    r = {marked(mark_fail, "curl connectivity test failed.\n") + runner_text, false};
    if (std::string words = plain_words(run); !words.empty()) append_line(r.result, words);
  }
  // curl wrote out "{http_connect} {time_connect} {remote_ip} {remote_port}":
  // a proxy's answer to CONNECT, when and where it connected, if anywhere.
  curl_route route;
  route.exit_code = run.exit_code;
  route.cause = run.cause;
  connection_state connection = connection_state::unknown;
  if (!run.runner_failed) {
    std::string_view out = run.text;
    if (const size_t code_end = out.find(' '); code_end != std::string_view::npos) {
      std::from_chars(out.data(), out.data() + code_end, route.connect_code);
      out.remove_prefix(code_end + 1);
    }
    const size_t first = out.find(' ');
    const size_t last = out.rfind(' ');
    if (first != std::string_view::npos && last > first) {
      const std::string_view connect_time = out.substr(0, first);
      route.remote_ip = std::string(out.substr(first + 1, last - first - 1));
      std::from_chars(out.data() + last + 1, out.data() + out.size(), route.remote_port);
      double seconds = 0;
      std::from_chars(connect_time.data(), connect_time.data() + connect_time.size(), seconds);
      // curl counts the connection as made once its TLS handshake is done.
      connection = route.remote_ip.empty()                            ? connection_state::none
                   : seconds <= 0 && endpoint.scheme == "https"      ? connection_state::tcp_only
                                                                     : connection_state::connected;
    }
  }
  if (!route.remote_ip.empty()) append_line(r.result, "curl reached " + reached_text(route) + ".");
  if (!endpoint.user.empty()) {
    append_line(r.result, "The endpoint's own user-info (" + one_line(endpoint.user) +
                              ") goes with every request as Basic credentials.");
  }
  std::vector<fact> notes;
  if (std::string note = curl_config_file_note(); !note.empty()) {
    append_line(r.result, note);
    notes.push_back({finding::curlrc_not_read, {}, request_kind::connectivity});
  }
  if (std::string note = proxy_note(endpoint, route, &notes, lookup); !note.empty()) append_line(r.result, note);
  const proxy_choice proxy = proxy_for(endpoint);
  if (!run.success && !proxy.variable.empty() && proxy_stopped_curl(run.exit_code, route.connect_code)) {
    r.facts.push_back({finding::proxy_refused, proxy.variable, request_kind::connectivity, run.exit_code});
  } else {
    r.facts = failure_facts(run, request_kind::connectivity, where(endpoint), connection);
  }
  r.facts.insert(r.facts.end(), notes.begin(), notes.end());
  return r;
}

check_result check_status_code(const endpoint_url& endpoint, const run_options& options) {
  curl_outcome run = run_probe(curl_probe::status_code, endpoint, options);
  if (!run.success) {
    return failed("Error retrieving HTTP Status Code", cause_after_status(run), run, endpoint, request_kind::status);
  }
  // curl wrote out "{http_code}\n{redirect_url}".
  const size_t eol = run.text.find('\n');
  const std::string code = run.text.substr(0, eol);
  const std::string target = eol == std::string::npos ? std::string() : trim(run.text.substr(eol + 1));
  const std::string status = code + " " + std::string(status_reason(code));
  check_result r{status_code_message(code), true, {{finding::http_status, status, request_kind::status, 0}}};
  if (code.starts_with('3') && !target.empty()) {
    append_line(r.result, "The answer redirects to " + one_line(target) + "; this check does not follow redirects.");
    r.facts.push_back({finding::redirect, target, request_kind::status, 0});
  }
  return r;
}

check_result check_headers(const endpoint_url& endpoint, const run_options& options) {
  curl_outcome run = run_probe(curl_probe::headers, endpoint, options);
  if (!run.success) {
    // Headers that arrived before curl gave up are shown, then why it did.
    if (!run.runner_failed && !run.text.empty()) {
      return failed("Failed to retrieve HTTP headers.", run.text + "\n" + run.cause, run, endpoint,
                    request_kind::headers);
    }
    return failed("Failed to retrieve HTTP headers.", run.cause, run, endpoint, request_kind::headers);
  }
  return {marked(mark_ok, "HTTP Headers retrieved:\n") + run.text, true};
}

check_result measure_latency(const endpoint_url& endpoint, const run_options& options) {
  curl_outcome run = run_probe(curl_probe::latency, endpoint, options);
  if (!run.success) {
    // curl wrote out its times and, last, the address it reached: none when
    // its connection was never made, so its connect limit was the one that
    // fired.
    const std::string_view out = trim_view(run.text);
    const bool reached = !run.runner_failed && std::count(out.begin(), out.end(), ' ') >= 5;
    check_result r = failed("Error measuring latency", run.cause, run, endpoint, request_kind::latency,
                            run.runner_failed ? connection_state::unknown
                            : reached         ? connection_state::connected
                                              : connection_state::none);
    if (run.timed_out && !run.runner_failed && !reached) {
      append_line(r.result, "No connection within " + std::to_string(curl_connect_limit_seconds) +
                                " s: curl's limit for making the connection ran out.");
    } else if (run.timed_out) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%.1f", static_cast<double>(curl_time_limit(options.timeout).count()) / 1000.0);
      append_line(r.result, std::string("No answer within ") + limit + " s.");
    }
    return r;
  }
  // curl wrote out the total time, then the times of the phases.
  const std::string_view out = trim_view(run.text);
  const size_t space = out.find(' ');
  bool ok = false;
  check_result r{latency_message(out.substr(0, space), &ok), false};
  r.success = ok;
  if (ok) {
    r.facts.push_back({finding::latency, std::string(trim_view(out.substr(0, space))), request_kind::latency, 0});
    const phase_times phases = read_phases(out, endpoint.scheme == "https");
    if (phases.read) {
      append_line(r.result, phases.line);
      if (phases.total > 1.0) {
        r.facts.push_back({finding::slow_answer, phases.slowest, request_kind::latency, 0});
      }
    }
  }
  return r;
}

}  // namespace velmaro
