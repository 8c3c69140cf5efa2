#include "checks/http_probes.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "curl/curl_adapter.h"
#include "curl/failure_text.h"
#include "net/host_lookup.h"
#include "checks/proxy.h"
#include "checks/response_body.h"
#include "checks/tls_check.h"
#include "common/http_status.h"
#include "common/output_edge.h"
#include "common/secrets.h"
#include "common/temp_file.h"
#include "common/text.h"

namespace velmaro {
namespace {

// The first line of a body that is not blank, raw, from the start of its
// file: enough of it for 200 characters, and for a secret that straddles
// the cut to be masked whole.
std::string first_body_line(int fd) {
  const std::string prefix = read_prefix(fd, 800 + 3 * secrets::longest());
  size_t start = 0;
  while (start < prefix.size()) {
    size_t end = prefix.find_first_of("\r\n", start);
    if (end == std::string::npos) end = prefix.size();
    if (const std::string_view line = trim_view(std::string_view(prefix).substr(start, end - start)); !line.empty()) {
      return std::string(line);
    }
    start = end + 1;
  }
  return {};
}

// Whether a Content-Type names an HTML page.
bool is_html(std::string_view content_type) {
  const std::string type = lower_ascii(trim_view(content_type));
  return type.starts_with("text/html") || type.starts_with("application/xhtml+xml");
}

// The text of an HTML page's <title>, white space folded; empty when it has
// none in its first 64 KiB.
std::string page_title(int fd) {
  const std::string page = read_prefix(fd, 64 * 1024);
  const std::string lower = lower_ascii(page);
  size_t open = lower.find("<title");
  if (open == std::string::npos) return {};
  open = lower.find('>', open);
  const size_t close = open == std::string::npos ? open : lower.find("</title", open);
  if (close == std::string::npos) return {};
  std::string title;
  for (char c : std::string_view(page).substr(open + 1, close - open - 1)) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank && (title.empty() || title.back() == ' ')) continue;
    title.push_back(blank ? ' ' : c);
  }
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

// A time to wait as a field gives it: a number of seconds with its unit, a
// Unix time (as some X-RateLimit-Reset fields send) as a UTC date, anything
// else (an HTTP date) as sent.
text wait_text(std::string_view value) {
  long seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (value.empty() || value.front() == '-' || ec != std::errc() || end != value.data() + value.size()) {
    return outside(outside_kind::server, value);
  }
  if (seconds > 1000000000L) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&when, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return "the time " + own(date);
  }
  return own(std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"));
}

// The header blocks as received, but for a run of identical interim
// answers (3000 "102 Processing", say), shown once with their count.
text header_blocks(std::string_view headers) {
  std::vector<std::string_view> blocks;
  for (size_t start = 0; start <= headers.size();) {
    const size_t end = headers.find("\n\n", start);
    blocks.push_back(headers.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  auto interim = [](std::string_view block) {
    const size_t space = block.find(' ');
    return block.starts_with("HTTP/") && space != std::string_view::npos && space + 1 < block.size() &&
           block[space + 1] == '1';
  };
  text out;
  for (size_t i = 0; i < blocks.size();) {
    size_t same = 1;
    while (interim(blocks[i]) && i + same < blocks.size() && blocks[i + same] == blocks[i]) ++same;
    if (!out.empty()) out += "\n\n";
    out += outside_lines(outside_kind::server, blocks[i]);
    if (same > 1) out += "\n(the same interim answer " + own(std::to_string(same)) + " times in a row)";
    i += same;
  }
  return out;
}

// The edges (CDNs, firewalls in front) whose Server field names them.
bool names_an_edge(std::string_view server) {
  const std::string s = lower_ascii(server);
  for (const char* edge : {"cloudflare", "akamai", "cloudfront", "varnish", "fastly", "incapsula", "sucuri",
                           "awselb", "ddos-guard", "bunnycdn"}) {
    if (s.find(edge) != std::string::npos) return true;
  }
  return false;
}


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

// The phases of the latency request from curl's times, as differences:
// "DNS 0.002 s · connect 0.011 s · TLS 0.043 s · server 0.310 s · transfer
// 0.004 s", TLS left out for plain HTTP, and the slowest of them ("server
// 0.310 s").
struct phase_times {
  std::vector<phase> phases;
  std::string line;
  std::string slowest;
};

phase_times read_phases(const curl_reply& times, bool tls) {
  const double total = times.time_total, lookup = times.time_namelookup, connect = times.time_connect,
               appconnect = times.time_appconnect, start = times.time_starttransfer;
  const double handshaken = tls ? appconnect : connect;
  phase_times out;
  double longest = -1;
  auto part = [&](const char* name, double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %.3f s", name, seconds < 0 ? 0.0 : seconds);
    out.phases.push_back({name, seconds < 0 ? 0.0 : seconds});
    if (seconds > longest) {
      longest = seconds;
      out.slowest = text;
    }
    return std::string(text);
  };
  // One statement a phase: the phases come out in curl's order.
  std::vector<std::string> parts;
  parts.push_back(part("DNS", lookup));
  parts.push_back(part("connect", connect - lookup));
  if (tls) parts.push_back(part("TLS", appconnect - connect));
  parts.push_back(part("server", start - handshaken));
  parts.push_back(part("transfer", total - start));
  for (const std::string& p : parts) out.line += (out.line.empty() ? "" : " \u00B7 ") + p;
  return out;
}

// A failed probe's text, with the endpoint's "host:port" for the diagnosis.
check_result failed(const text& line, const text& cause, const curl_outcome& run,
                    const endpoint_url& endpoint, request_kind request,
                    connection_state connection = connection_state::unknown) {
  return probe_failure(line, cause, run, request, endpoint.where(), connection);
}

}  // namespace

text status_code_message(std::string_view code) {
  const text message = "HTTP Status Code: " + own(std::string(code) + " " + std::string(status_reason(code)));
  if (code == "429") return marked(mark_warn, message);
  if (code.starts_with('2')) return marked(mark_ok, message);
  if (code.starts_with('4') || code.starts_with('5')) return marked(mark_fail, message);
  return message;
}

text latency_text(double seconds) {
  // Sized for the number: a finite double can take over 300 digits.
  std::string formatted(static_cast<size_t>(std::snprintf(nullptr, 0, "%.3f", seconds)), '\0');
  std::snprintf(formatted.data(), formatted.size() + 1, "%.3f", seconds);
  return marked(mark_ok, "Latency: " + own(formatted) + " seconds");
}

text latency_message(std::string_view time_total, bool* ok) {
  std::string_view text = trim_view(time_total);
  double value = 0;
  *ok = is_decimal_number(text);
  if (*ok) {
    if (text.starts_with('+')) text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    *ok = ec == std::errc() && end == text.data() + text.size();
  }
  if (!*ok) return marked(mark_fail, "Latency measurement returned invalid value.");
  return latency_text(value);
}

check_result curl_ping_check(const endpoint_url& endpoint, const curl_options& options, const resolved_host* lookup) {
  curl_outcome run = run_probe(curl_probe::connectivity, endpoint, options);
  check_result r;
  if (run.success) {
    r = {marked(mark_ok, "API connectivity test successful."), true};
  } else {
    // The runner's line: its timeout message when time ran out, then curl's
    // own report of how far it got.
    text runner_text = run.cause;
    if (run.timed_out && !run.runner_failed) runner_text = marked(mark_fail, "Command timed out.") + "\n" + run.cause;
    r = {marked(mark_fail, "curl connectivity test failed.\n") + runner_text, false};
    if (text words = plain_words(run); !words.empty()) append_line(r.result, words);
  }
  // curl wrote out a proxy's answer to CONNECT, when and where it
  // connected, if anywhere.
  curl_route route;
  route.exit_code = run.exit_code;
  route.cause = run.cause;
  connection_state connection = connection_state::unknown;
  if (!run.runner_failed && run.reply.written) {
    route.connect_code = run.reply.connect_code;
    route.remote_ip = run.reply.remote_ip;
    route.remote_port = run.reply.remote_port;
    // curl counts the connection as made once its TLS handshake is done.
    connection = route.remote_ip.empty()                              ? connection_state::none
                 : run.reply.time_connect <= 0 && endpoint.is_https() ? connection_state::tcp_only
                                                                      : connection_state::connected;
  }
  if (!route.remote_ip.empty()) append_line(r.result, "curl reached " + reached_text(route) + ".");
  if (!endpoint.user.empty()) {
    append_line(r.result, "The endpoint's own user-info (" + echoed(endpoint.user) +
                              ") goes with every request as Basic credentials.");
  }
  std::vector<fact> notes;
  const environment env = options.environment_given();
  if (text note = curl_config_file_note(env); !note.empty()) {
    append_line(r.result, note);
    notes.push_back({finding::curlrc_not_read, {}, request_kind::connectivity});
  }
  if (text note = proxy_note(endpoint, route, &notes, lookup, env); !note.empty()) append_line(r.result, note);
  const proxy_choice proxy = proxy_for(endpoint, env);
  const proxy_stop stop = run.success || proxy.variable.empty() || run.runner_failed
                              ? proxy_stop::none
                              : proxy_stop_of(run.exit_code, route.connect_code, !route.remote_ip.empty(), proxy.https);
  if (stop != proxy_stop::none) {
    // It stopped at or inside the proxy: the proxy is where it happened.
    fact f{finding::proxy_refused, run.cause, request_kind::connectivity, run.exit_code, proxy.where};
    f.setting = own(proxy.variable);
    f.proxy = stop;
    f.status = route.connect_code;
    r.facts.push_back(std::move(f));
  } else {
    r.facts = failure_facts(run, request_kind::connectivity, endpoint.where(), connection);
    // A plain request that a server on the endpoint's port met with nothing
    // HTTP: is it a TLS server?
    if (!run.success && !run.runner_failed && !endpoint.is_https() && proxy.variable.empty() &&
        !route.remote_ip.empty() && plain_request_refused(run.exit_code)) {
      const resolved_host found =
          lookup != nullptr ? *lookup : lookup_host(endpoint.lookup_host(), host_check::lenient);
      if (answers_tls(found, endpoint.port, std::chrono::seconds(3))) {
        append_line(r.result, "The server on " + echoed(endpoint.where()) +
                                  " answers a TLS handshake: it speaks HTTPS, and the endpoint's URL says http://.");
        r.facts.push_back({finding::tls_on_plain_port, {}, request_kind::own, -1, endpoint.where()});
      }
    }
  }
  r.facts.insert(r.facts.end(), notes.begin(), notes.end());
  return r;
}

check_result check_status_code(const endpoint_url& endpoint, const curl_options& options) {
  // One bound for the request and the one look past a redirect.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // The body's start is kept, for the first line of an error's body; without
  // a file for it, the status alone is asked for.
  temp_file body(body_file_pattern("status", options.environment_given()));
  curl_options bounded = options;
  bounded.file_size_limit = body_limit;
  // curl writes through the descriptor made with the file, never by its name.
  if (body.error() == 0) bounded.pass_fds = {body.fd()};
  curl_outcome run = run_curl(
      curl_request(curl_probe::status_code, target_of(endpoint), {}, body.error() == 0 ? passed_fd_path() : "/dev/null"),
      bounded);
  // A body cut at the file's limit, or one the disk had no room for, still
  // came with its status.
  if (!run.success && !run.runner_failed && run.reply.written && run.reply.http_code > 0 &&
      curl_exit_of(run.exit_code) == curl_exit::write_error) {
    run.success = true;
  }
  if (!run.success) {
    return failed("Error retrieving HTTP Status Code", cause_after_status(run), run, endpoint, request_kind::status);
  }
  if (!run.reply.written) {
    return failed("Error retrieving HTTP Status Code", "curl wrote out no status code.", run, endpoint,
                  request_kind::status);
  }
  const std::string code = std::to_string(run.reply.http_code);
  const std::string& target = run.reply.redirect_url;
  const text status = status_text(run.reply.http_code);
  fact answered{finding::http_status, status, request_kind::status, 0};
  answered.status = run.reply.http_code;
  check_result r{status_code_message(code), true, {answered}};
  if (code.starts_with('3') && !target.empty()) {
    append_line(r.result, "The answer redirects to " + outside(outside_kind::server, target) +
                              "; this check does not follow redirects.");
    r.facts.push_back({finding::redirect, outside(outside_kind::server, target), request_kind::status, 0});
    // One more request, following the redirects as curl -L does, so that
    // the answer at their end is known too.
    curl_options left = options;
    left.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.timeout >= std::chrono::milliseconds(500)) {
      const curl_outcome followed = run_probe(curl_probe::follow, endpoint, left);
      if (followed.success && followed.reply.written) {
        const int end = followed.reply.http_code;
        const text end_status = status_text(end);
        const text count = own(std::to_string(followed.reply.redirects));
        const text end_url = outside(outside_kind::server, followed.reply.url_effective);
        append_line(r.result, "Followed as curl -L does, " +
                                  (followed.reply.redirects == 1 ? text("the redirect ends") :
                                                                   "its " + count + " redirects end") +
                                  " at " + end_url + " with " + end_status + ".");
        fact ended{finding::redirect_end, end_url, request_kind::status, 0};
        ended.status = end;
        r.facts.push_back(ended);
        // An HTML page on another host: the API was never reached.
        const std::optional<endpoint_url> at = parse_endpoint(followed.reply.url_effective);
        if (is_html(followed.reply.content_type) && at && lower_ascii(at->host) != lower_ascii(endpoint.host)) {
          append_line(r.result, "It ends on an HTML page of another host (" + outside(outside_kind::server, at->host) +
                                    "), a sign-in page as likely as not: the API was not reached.");
          r.facts.push_back({finding::redirect_to_page, outside(outside_kind::server, at->host), request_kind::status, 0});
        }
      } else {
        const text why = cause_after_status(followed);
        append_line(r.result, "Followed as curl -L does, the redirects end in no answer: " + why);
        r.facts.push_back({finding::redirect_failed, why, request_kind::status, followed.exit_code});
      }
    }
  }
  // What to do next, as the server says it: when to try again, from
  // Retry-After, else from a rate limit that is used up.
  const curl_reply& reply = run.reply;
  text retry;
  if (const std::string_view after = trim_view(reply.retry_after); !after.empty()) {
    retry = wait_text(after) + " (Retry-After)";
  } else if (const std::string_view reset = trim_view(reply.ratelimit_reset);
             !reset.empty() && (reply.http_code == 429 || trim_view(reply.ratelimit_remaining) == "0")) {
    retry = wait_text(reset) + " (RateLimit-Reset)";
  } else if (const std::string_view x_reset = trim_view(reply.x_ratelimit_reset);
             !x_reset.empty() && (reply.http_code == 429 || trim_view(reply.x_ratelimit_remaining) == "0")) {
    retry = wait_text(x_reset) + " (X-RateLimit-Reset)";
  }
  if (!retry.empty()) {
    append_line(r.result, "The server asks to be tried again after " + retry + ".");
    r.facts.push_back({finding::retry_after, retry, request_kind::status, 0});
  }
  const int http = reply.http_code;
  // A gateway's status, or an edge's refusal: the front end that said it.
  const std::string_view server = trim_view(reply.server), via = trim_view(reply.via);
  const bool gateway = http == 502 || http == 504 || (http == 503 && !via.empty());
  const bool edge = (http == 403 || http == 401 || http == 429) && names_an_edge(server);
  if ((gateway || edge) && (!server.empty() || !via.empty())) {
    text front;
    if (!server.empty()) front += "Server: " + outside(outside_kind::server, server);
    if (!via.empty()) front += (server.empty() ? text() : text("; ")) + "Via: " + outside(outside_kind::server, via);
    append_line(r.result, "The answer names the front end that gave it (" + front + ").");
  }
  if (gateway) {
    fact f{finding::gateway_status, outside(outside_kind::server, server), request_kind::status, 0};
    f.evidence = outside(outside_kind::server, via);
    f.status = http;
    r.facts.push_back(std::move(f));
  } else if (edge) {
    fact f{finding::edge_refusal, outside(outside_kind::server, server), request_kind::status, 0};
    f.status = http;
    r.facts.push_back(std::move(f));
  }
  // An error's body often says why: an HTML page in its title, other text
  // on its first line.
  if (http >= 400 && http <= 599 && body.error() == 0) {
    if (std::string title = is_html(reply.content_type) ? page_title(body.fd()) : std::string(); !title.empty()) {
      const text shown = outside_snippet(outside_kind::server, title, 200);
      append_line(r.result, "The page's title: " + shown);
      fact f{finding::error_body, shown, request_kind::status, 0};
      f.word = "title";
      r.facts.push_back(std::move(f));
    } else if (std::string line = first_body_line(body.fd()); !line.empty()) {
      const text shown = outside_snippet(outside_kind::server, line, 200);
      append_line(r.result, "The body begins: " + shown);
      r.facts.push_back({finding::error_body, shown, request_kind::status, 0});
    }
  }
  // An HTML page where an API answers with data.
  if (http >= 200 && http <= 299 && is_html(reply.content_type)) {
    const std::string title = body.error() == 0 ? page_title(body.fd()) : std::string();
    text line = "The answer is an HTML page (" + outside(outside_kind::server, trim_view(reply.content_type)) + ")";
    if (!title.empty()) line += ", titled " + outside(outside_kind::server, title);
    append_line(r.result, line + ", where an API answers with data: a web server or a single-page app may answer "
                                 "every path with its page.");
    fact f{finding::html_answer, outside(outside_kind::server, title), request_kind::status, 0};
    f.evidence = outside(outside_kind::server, trim_view(reply.content_type));
    r.facts.push_back(std::move(f));
  }
  return r;
}

check_result check_headers(const endpoint_url& endpoint, const curl_options& options) {
  curl_outcome run = run_probe(curl_probe::headers, endpoint, options);
  if (!run.success) {
    // Headers that arrived before curl gave up are shown, then why it did.
    if (const std::string_view got = trim_view(run.reply.headers); !run.runner_failed && !got.empty()) {
      return failed("Failed to retrieve HTTP headers.", outside_lines(outside_kind::server, got) + "\n" + run.cause, run, endpoint,
                    request_kind::headers);
    }
    return failed("Failed to retrieve HTTP headers.", run.cause, run, endpoint, request_kind::headers);
  }
  return {marked(mark_ok, "HTTP Headers retrieved:\n") + header_blocks(trim_view(run.reply.headers)), true};
}

check_result measure_latency(const endpoint_url& endpoint, const curl_options& options) {
  curl_outcome run = run_probe(curl_probe::latency, endpoint, options);
  if (!run.success) {
    // The address curl reached: none when its connection was never made,
    // so its connect limit was the one that fired.
    const bool reached = !run.runner_failed && run.reply.written && !run.reply.remote_ip.empty();
    check_result r = failed("Error measuring latency", run.cause, run, endpoint, request_kind::latency,
                            run.runner_failed ? connection_state::unknown
                            : reached         ? connection_state::connected
                                              : connection_state::none);
    if (run.timed_out && !run.runner_failed && !reached) {
      append_line(r.result, "No connection within " + own(std::to_string(curl_connect_limit_seconds)) +
                                " s: curl's limit for making the connection ran out.");
    } else if (run.timed_out) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%.1f", static_cast<double>(curl_time_limit(options.timeout).count()) / 1000.0);
      append_line(r.result, "No answer within " + own(limit) + " s.");
    }
    return r;
  }
  if (!run.reply.written) return {marked(mark_fail, "Latency measurement returned invalid value."), false};
  const curl_reply& t = run.reply;
  check_result r{latency_text(t.time_total), true};
  fact total{finding::latency, {}, request_kind::latency, 0};
  total.seconds = t.time_total;
  r.facts.push_back(total);
  phase_times phases = read_phases(t, endpoint.is_https());
  append_line(r.result, own(phases.line));
  r.phases = std::move(phases.phases);
  if (t.time_total > 1.0) r.facts.push_back({finding::slow_answer, own(phases.slowest), request_kind::latency, 0});
  return r;
}

check_result curl_ping_check(const check_context& run) { return curl_ping_check(run.endpoint, run.curl, &run.lookup); }
check_result check_status_code(const check_context& run) { return check_status_code(run.endpoint, run.curl); }
check_result check_headers(const check_context& run) { return check_headers(run.endpoint, run.curl); }
check_result measure_latency(const check_context& run) { return measure_latency(run.endpoint, run.curl); }

}  // namespace velmaro
