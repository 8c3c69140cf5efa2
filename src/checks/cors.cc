#include "checks/cors.h"

#include <sys/mman.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <cstdio>
#include <optional>
#include <vector>

#include "curl/curl_adapter.h"
#include "curl/failure_text.h"
#include "net/host_lookup.h"
#include "checks/http_probes.h"
#include "checks/response_body.h"
#include "common/output_edge.h"
#include "common/unique_fd.h"
#include "common/text.h"

namespace velmaro {
namespace {

constexpr std::string_view relevant_headers[] = {
    "access-control-allow-origin",
    "access-control-allow-credentials",
    "access-control-allow-methods",
    "access-control-allow-headers",
};

using clock = std::chrono::steady_clock;

// "the CORS check's 15 s ran out {at}, before the browser's verdict could be
// known": the check's own bound, not an answer of the server's.
text out_of_time(const run_options& whole, const text& at) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(whole.timeout.count()) / 1000.0);
  return "the CORS check's " + own(seconds) + " s ran out " + at +
         ", before the browser's verdict could be known";
}

// Whether a run stopped at the check's bound rather than for want of an
// answer: the runner stopped curl, or curl's time ran out after it had
// connected (a connection never made is the target not answering).
bool stopped_by_bound(const curl_outcome& run) {
  return run.timed_out && (run.runner_failed || !run.reply.written || !run.reply.remote_ip.empty());
}

// options with the time left until deadline; below half a second there is
// no time for another request.
bool time_left(const run_options& options, clock::time_point deadline, run_options* left) {
  *left = options;
  left->timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
  return left->timeout >= std::chrono::milliseconds(500);
}

// A field value read as Fetch reads a list of tokens (method names, header
// names): comma-separated, white space around each element left out, empty
// elements skipped. False when an element is not a token.
bool token_list(std::string_view value, std::vector<std::string>* tokens) {
  for (size_t start = 0; start <= value.size();) {
    size_t comma = value.find(',', start);
    std::string_view element = value.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const size_t first = element.find_first_not_of(" \t"), last = element.find_last_not_of(" \t");
    if (first != std::string_view::npos) {
      element = element.substr(first, last - first + 1);
      for (char c : element) {
        const bool tchar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!tchar) return false;
      }
      tokens->emplace_back(element);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> combined_value(std::string_view header_block, std::string_view lower_name) {
  std::optional<std::string> value;
  for (const header_field& field : final_header_fields(header_block)) {
    if (!field.is(lower_name)) continue;
    if (value) value->append(", ").append(field.value);
    else value = field.value;
  }
  return value;
}

namespace {

// What the final answer allows, read as Fetch reads it: the combined
// Access-Control-Allow-Origin, and whether the combined
// Access-Control-Allow-Credentials is exactly "true" (so "true, true", or
// an empty field before a "true", allows nothing).
struct allowance {
  std::optional<std::string> origin;
  bool credentials = false;
};

allowance allowance_of(std::string_view header_block) {
  return {combined_value(header_block, "access-control-allow-origin"),
          combined_value(header_block, "access-control-allow-credentials") == "true"};
}

}  // namespace

std::vector<std::string> final_header_lines(std::string_view header_block) {
  // Only the final response counts, as for a browser: interim 1xx blocks
  // (and a proxy's CONNECT answer) come first, each ended by a blank line.
  // Its section is the last block that opens with a status line; chunked
  // trailers, which curl writes after its blank line, are not headers.
  std::string_view last, final_section;
  bool found = false;
  for (size_t start = 0; start <= header_block.size();) {
    size_t end = header_block.find("\n\n", start);
    std::string_view piece = header_block.substr(start, end == std::string_view::npos ? end : end - start);
    while (piece.starts_with('\n')) piece.remove_prefix(1);
    if (!piece.empty()) {
      last = piece;
      if (piece.starts_with("HTTP/")) {
        final_section = piece;
        found = true;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  header_block = found ? final_section : last;
  while (header_block.ends_with('\n')) header_block.remove_suffix(1);
  std::vector<std::string> lines;
  while (!header_block.empty()) {
    size_t eol = header_block.find('\n');
    std::string_view line = header_block.substr(0, eol);
    header_block = eol == std::string_view::npos ? std::string_view() : header_block.substr(eol + 1);
    if (!lines.empty() && (line.starts_with(' ') || line.starts_with('\t'))) {
      // Obsolete line folding: the line continues the field above, and the
      // fold reads as one space.
      std::string& field = lines.back();
      while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
      size_t text = line.find_first_not_of(" \t");
      field += ' ';
      if (text != std::string_view::npos) field += line.substr(text);
      continue;
    }
    lines.emplace_back(line);
  }
  return lines;
}

bool header_field::is(std::string_view lower_name) const { return lower_ascii(name) == lower_name; }

std::vector<header_field> final_header_fields(std::string_view header_block) {
  std::vector<header_field> fields;
  for (std::string& line : final_header_lines(header_block)) {
    // As a browser reads a field: the name up to the first colon, white
    // space around it and around the value left out.
    size_t colon = line.find(':');
    if (colon == std::string::npos || line.starts_with("HTTP/")) continue;
    auto trimmed = [](std::string_view text) {
      size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
      return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
    };
    std::string_view view = line;
    fields.push_back({trimmed(view.substr(0, colon)), trimmed(view.substr(colon + 1)), line});
  }
  return fields;
}

text cors_message(std::string_view header_block) {
  std::vector<std::string> kept;
  bool wildcard = false;
  for (header_field& field : final_header_fields(header_block)) {
    bool relevant = false;
    for (auto name : relevant_headers) relevant = relevant || field.is(name);
    if (!relevant) continue;
    // Only the value "*" is the wildcard; "https://*.example.com" is an
    // origin that matches nothing.
    if (field.is(relevant_headers[0]) && field.value == "*") wildcard = true;
    kept.push_back(std::move(field.line));
  }
  if (kept.empty()) return text("No relevant CORS headers found.");
  std::string lines;
  for (const auto& line : kept) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  text out = "Relevant CORS headers:\n" + outside_lines(outside_kind::server, lines);
  // The note goes on its own last line, once however many wildcards were seen.
  if (wildcard) append_line(out, marked(mark_warn, "Wildcard origin (*) means credentials won't be accepted."));
  return out;
}

text cors_verdict(std::string_view header_block, const std::string& origin, text* refusal, const std::string& sent,
                  bool* without_credentials) {
  const std::string& compared = sent.empty() ? origin : sent;
  // Decided as a browser's CORS check decides for a request without
  // credentials: exactly one Access-Control-Allow-Origin value, "*" or the
  // Origin sent, byte for byte.
  std::vector<std::string> allowed;
  for (const header_field& field : final_header_fields(header_block)) {
    if (field.is("access-control-allow-origin")) allowed.push_back(field.value);
  }
  const text shown_origin = echoed(origin);
  auto refused = [&](const text& why) {
    if (refusal != nullptr) *refusal = why;
    return marked(mark_fail, "A browser at " + shown_origin + " cannot read this response: " + why + ".");
  };
  if (allowed.empty()) return refused("it carries no Access-Control-Allow-Origin header");
  if (allowed.size() > 1) {
    return refused("Access-Control-Allow-Origin is sent " + own(std::to_string(allowed.size())) +
                   " times, and a browser accepts exactly one");
  }
  const std::string& value = allowed.front();
  if (value.empty()) return refused("Access-Control-Allow-Origin is empty");
  if (value.find(',') != std::string::npos) {
    return refused("Access-Control-Allow-Origin holds more than one value (" + outside(outside_kind::server, value) +
                   "), and a browser accepts exactly one");
  }
  if (value == "null" && compared != "null") {
    return refused("Access-Control-Allow-Origin is \"null\", which matches no page's origin but that of a "
                   "sandboxed or local document");
  }
  if (value != "*" && value != compared) {
    return refused("Access-Control-Allow-Origin allows " + outside(outside_kind::server, value) + ", not " +
                   echoed(compared));
  }
  text verdict =
      marked(mark_ok, "A browser at " + shown_origin + " may read this response: Access-Control-Allow-Origin allows " +
                          (value == "*" ? text("every origin (*).") : text("it.")));
  // With "*", the listing's wildcard note has said it already.
  if (value != "*" && !allowance_of(header_block).credentials) {
    if (without_credentials != nullptr) *without_credentials = true;
    append_line(verdict, marked(mark_warn, "A request with credentials (cookies or HTTP authentication) would be "
                                           "refused: the response lacks Access-Control-Allow-Credentials: true."));
  }
  return verdict;
}

namespace {

// The preflight a browser sends before a request that carries header (a
// name that is not CORS-safelisted), judged by Fetch's rules for a request
// without credentials: an ok status, the CORS check, and the header listed
// in Access-Control-Allow-Headers ("*" covers any header but
// authorization). One line.
// at, when not empty, names the redirect whose target the preflight goes to
// ("redirect 1 (302 to https://other.example/)"), and sent the Origin sent
// there ("null" once a redirect tainted it) when it is not origin.
struct preflight_outcome {
  text refusal;                      // why a browser would not send it; empty when it would
  bool without_credentials = false;  // it would be refused with credentials
  bool chromium_only = false;        // only "*" lets authorization through, which only Chromium honours
  text unknown;                      // the check's bound ran out before the verdict: when
};

text preflight_line(const curl_target& target, const std::string& origin, const std::string& header,
                    const run_options& whole, const run_options& options, preflight_outcome* outcome,
                    const text& at = {}, const std::string& sent = {}) {
  text* refusal = &outcome->refusal;
  bool* without_credentials = &outcome->without_credentials;
  const std::string& origin_sent = sent.empty() ? origin : sent;
  const text what = "A browser at " + echoed(origin) + " ";
  const text request = " the request with its " + echoed(header) + " header";
  const text place = at.empty() ? text() : "at " + at + ", ";
  auto refused = [&](const text& why) {
    *refusal = place + "the preflight (OPTIONS) for its " + echoed(header) + " header " + why;
    return marked(mark_fail, what + "cannot send" + request + ": " + place + "the preflight (OPTIONS) " + why + ".");
  };
  auto unknown = [&](const text& when) {
    outcome->unknown = out_of_time(whole, place + when);
    return marked(mark_warn, what + "may or may not send" + request + ": " + outcome->unknown + ".");
  };
  if (options.timeout < std::chrono::milliseconds(500)) return unknown("with the preflight (OPTIONS) unsent");
  curl_outcome run = run_curl(curl_request(curl_probe::preflight, target,
                                           {"Origin: " + origin_sent, "Access-Control-Request-Method: GET",
                                            "Access-Control-Request-Headers: " + header}),
                              options);
  if (!run.success && !run.runner_failed && curl_exit_of(run.exit_code) == curl_exit::out_of_memory) {
    return refused("was answered with a header larger than curl accepts (" + run.cause + ")");
  }
  if (!run.success && run.headers_over_limit) {
    return refused("was answered with headers larger than curl accepts (" + run.cause + ")");
  }
  if (!run.success && stopped_by_bound(run)) return unknown("during the preflight (OPTIONS)");
  if (!run.success) return refused("got no answer (" + run.cause + ")");
  const std::string status = std::to_string(run.reply.http_code);
  if (!status.starts_with('2')) {
    return refused("was answered with " + status_text(run.reply.http_code) +
                   ", and only a 2xx answer lets it through");
  }
  text cors_refusal;
  cors_verdict(run.reply.headers, origin, &cors_refusal, origin_sent);
  if (!cors_refusal.empty()) return refused("was refused: " + cors_refusal);
  const allowance allowed = allowance_of(run.reply.headers);
  const bool any_origin = allowed.origin == "*", credentials = allowed.credentials;
  bool listed = false, wildcard = false;
  for (const header_field& field : final_header_fields(run.reply.headers)) {
    const bool headers = field.is("access-control-allow-headers");
    if (!headers && !field.is("access-control-allow-methods")) continue;
    // A value that is no list of tokens fails the preflight, for methods too.
    std::vector<std::string> names;
    if (!token_list(field.value, &names)) {
      return refused("was refused: its " +
                     (headers ? text("Access-Control-Allow-Headers") : text("Access-Control-Allow-Methods")) + " (" +
                     outside(outside_kind::server, field.value) + ") is not a list of " +
                     (headers ? text("header") : text("method")) + " names");
    }
    if (!headers) continue;
    for (const std::string& name : names) {
      listed = listed || lower_ascii(name) == header;
      wildcard = wildcard || name == "*";
    }
  }
  if (!listed && !wildcard) return refused("does not list " + echoed(header) + " in Access-Control-Allow-Headers");
  // By the Fetch standard "*" never covers authorization; Chromium lets it.
  outcome->chromium_only = !listed && header == "authorization";
  text line =
      outcome->chromium_only
          ? marked(mark_warn, what + "may or may not send" + request + ": " + place +
                                  "the preflight (OPTIONS) allows every header (*), which the current Chromium lets "
                                  "cover authorization and browsers that follow the Fetch standard do not; name "
                                  "authorization in Access-Control-Allow-Headers.")
          : marked(mark_ok, what + "may send" + request + ": the preflight (OPTIONS) is answered with " + own(status) +
                                " and allows it.");
  // What the same request with credentials would need besides: there "*" is
  // a name like any other, so only a header let through by "*" alone needs one.
  std::string missing;
  if (any_origin || !listed) missing = "a named origin and header list instead of *";
  if (!credentials) {
    missing += (missing.empty() ? "" : ", and ");
    missing += "Access-Control-Allow-Credentials: true";
  }
  if (!missing.empty()) {
    *without_credentials = true;
    append_line(line, marked(mark_warn, "With credentials (cookies or HTTP authentication) the preflight would be "
                                        "refused: it needs " + own(missing) + "."));
  }
  return line;
}

// The answer a browser ends with after following redirects in CORS mode
// (Fetch's HTTP-redirect fetch), and what happened on the way.
struct cors_trail {
  std::vector<text> hops;         // one line per redirect followed
  // Where each redirect led: the URL, the Origin sent there, whether it
  // left the origin of the URL before it, and the redirect's name.
  struct target {
    endpoint_url url;
    std::string sent;
    bool crossed = false;
    text at;
  };
  std::vector<target> targets;
  curl_reply final_reply;         // the final answer
  std::string sent;               // the Origin sent last: the origin, or "null" once tainted
  bool cors = false;              // some URL on the way was of another origin
  text refusal;                   // why a browser stops on the way; empty when it does not
  text unknown;                   // the check's bound ran out on the way: no verdict
  // Why a request with credentials would stop on the way: a cross-origin
  // redirect answer without Access-Control-Allow-Credentials: true.
  text credentials_refusal;
  int redirects = 0;
};

// The statuses Fetch follows as redirects; any other answer is final.
bool is_redirect(const std::string& status) {
  return status == "301" || status == "302" || status == "303" || status == "307" || status == "308";
}

// The Location of a 3xx answer as sent, or empty.
std::string location_of(std::string_view header_block) {
  std::string location;
  for (const header_field& field : final_header_fields(header_block)) {
    if (field.is("location")) location = field.value;
  }
  return location;
}

// A browser's walk along redirects in CORS mode, one hop at a time, so that
// several walks can send their next requests together.
struct redirect_walk {
  cors_trail t;
  std::string origin;          // the origin the page is at
  endpoint_url current;        // the URL last asked
  std::string current_origin;  // its origin
  // The hop to ask next, when next_hop said there is one.
  endpoint_url next;
  text where;
  std::string status, next_text;
  bool tainted_now = false;
};

redirect_walk start_walk(const endpoint_url& endpoint, const std::string& origin, curl_reply first) {
  redirect_walk w;
  w.t.final_reply = std::move(first);
  w.t.sent = origin;
  w.origin = origin;
  // Each URL on the way is parsed once, the endpoint already was.
  w.current = endpoint;
  w.current_origin = endpoint.origin;
  w.t.cors = w.current_origin != origin;
  return w;
}

// Whether the walk goes on: true with the next request in w (w.next, sent
// with Origin: w.t.sent); false when the final answer is known or the
// browser stops (w.t.refusal) or the bound ran out (w.t.unknown).
bool next_hop(redirect_walk& w, const run_options& options, clock::time_point deadline) {
  constexpr int most_redirects = 20;
  cors_trail& t = w.t;
  const std::string status = std::to_string(t.final_reply.http_code);
  if (!is_redirect(status)) return false;
  // Without a Location the redirect answer is the final one.
  const std::string location = location_of(t.final_reply.headers);
  if (location.empty()) return false;
  // Read as a browser reads a Location, not as libcurl does.
  std::string unread;
  const std::string next = browser_location(w.current.text, location, &unread);
  const text where = "redirect " + own(std::to_string(t.redirects + 1)) + " (" + own(status) + " to " +
                     outside(outside_kind::server, next.empty() ? location : next) + ")";
  if (next.empty()) {
    t.refusal = "at " + where + ", " + own(unread);
    return false;
  }
  // A cross-origin redirect answer is itself subject to the CORS check,
  // in credentials mode with Access-Control-Allow-Credentials: true too.
  if (t.cors) {
    text refused;
    cors_verdict(t.final_reply.headers, w.origin, &refused, t.sent);
    if (!refused.empty()) {
      t.refusal = "at " + where + ", " + refused;
      return false;
    }
    const allowance allowed = allowance_of(t.final_reply.headers);
    const bool any = allowed.origin == "*";
    if (t.credentials_refusal.empty() && (!allowed.credentials || any)) {
      t.credentials_refusal = "at " + where + ", the answer " +
                              (any ? text("allows every origin (*)") : text("lacks Access-Control-Allow-Credentials: true"));
    }
  }
  if (++t.redirects > most_redirects) {
    t.refusal = "it redirects more than " + own(std::to_string(most_redirects)) + " times";
    return false;
  }
  std::optional<endpoint_url> target = parse_endpoint(next);
  if (!target) {
    t.refusal = "at " + where + ", the Location is no http(s) URL";
    return false;
  }
  // Only credentials the Location itself names stop the browser: a
  // relative one takes the endpoint's user-info along, which the browser
  // never had (its own refusal covers that).
  if ((target->user != w.current.user || target->password != w.current.password) &&
      (!target->user.empty() || target->has_password())) {
    t.refusal = "at " + where + ", the Location carries credentials, which a browser refuses";
    return false;
  }
  const std::string next_origin = target->origin;
  const std::string previous_origin = w.current_origin;
  w.tainted_now = false;
  if (next_origin != w.current_origin && w.origin != w.current_origin && t.sent != "null") {
    t.sent = "null";
    w.tainted_now = true;
  }
  w.current = *target;
  w.current_origin = next_origin;
  t.cors = t.cors || next_origin != w.origin;
  run_options left;
  if (!time_left(options, deadline, &left)) {
    t.unknown = out_of_time(options, "at " + where);
    return false;
  }
  t.targets.push_back({*target, t.sent, next_origin != previous_origin, where});
  w.next = *target;
  w.where = where;
  w.status = status;
  w.next_text = next;
  return true;
}

// The answer to the hop next_hop chose: the final answer so far, or why
// the walk ends here. stopped: the check's bound stopped the request.
void take_hop(redirect_walk& w, const run_options& options, bool answered, bool stopped, const text& cause,
              curl_reply reply) {
  cors_trail& t = w.t;
  t.hops.push_back("Redirect " + own(std::to_string(t.redirects)) + ": " + own(w.status) + " to " +
                   outside(outside_kind::server, w.next_text) +
                   (w.tainted_now ? text("; from here on a browser sends Origin: null.") : text(".")));
  if (!answered && stopped) {
    t.unknown = out_of_time(options, "at " + w.where);
    return;
  }
  if (!answered) {
    t.refusal = "at " + w.where + ", the target gave no answer (" + cause + ")";
    return;
  }
  t.final_reply = std::move(reply);
}

// Whether the walk has ended without a verdict or a refusal on the way.
bool walk_open(const redirect_walk& w) { return w.t.refusal.empty() && w.t.unknown.empty(); }

cors_trail follow_redirects(const endpoint_url& endpoint, const std::string& origin, curl_reply first,
                            const run_options& options, clock::time_point deadline) {
  redirect_walk w = start_walk(endpoint, origin, std::move(first));
  while (next_hop(w, options, deadline)) {
    run_options left;
    time_left(options, deadline, &left);
    curl_outcome run = run_curl(curl_request(curl_probe::cors, target_of(w.next), {"Origin: " + w.t.sent}), left);
    take_hop(w, options, run.success, !run.success && stopped_by_bound(run), run.cause, std::move(run.reply));
  }
  return std::move(w.t);
}

}  // namespace

namespace {

// An origin that nobody owns: a server that allows it allows any origin.
constexpr std::string_view unowned_origin = "https://velmaro-check.invalid";

// The verdict part of the check, on the first answer (run).
void judge(const endpoint_url& endpoint, const origin_value& origin, const std::string& preflight_header,
           const run_options& options, clock::time_point deadline, const curl_outcome& run, check_result* r) {
  if (origin.serialized.empty()) {
    append_line(r->result, echoed(origin.typed) +
                               " is not an origin (a scheme and a host, such as https://app.example.com), so no "
                               "verdict is given.");
    return;
  }
  if (origin.serialized != origin.typed) {
    append_line(r->result, "The Origin sent is " + echoed(origin.serialized) + ", as a browser at " +
                               echoed(origin.typed) + " sends it.");
  }
  // Redirects, as a browser follows them in CORS mode.
  cors_trail trail = follow_redirects(endpoint, origin.serialized, run.reply, options, deadline);
  for (const auto& hop : trail.hops) append_line(r->result, hop);
  if (!trail.cors && trail.refusal.empty() && trail.unknown.empty()) return;
  if (!origin.given) {
    append_line(r->result, "No verdict for the default origin " + echoed(origin.serialized) +
                               ": type the front end's origin at the prompt to get one.");
    return;
  }
  text refusal;
  bool without_credentials = false;
  if (!endpoint.user.empty() || endpoint.has_password()) {
    // Fetch refuses such a URL before it sends anything.
    refusal = "the endpoint's URL carries credentials (user-info), and a browser's fetch refuses such a URL at all";
    append_line(r->result, marked(mark_fail, "A browser at " + echoed(origin.serialized) +
                                                 " cannot request this URL: " + refusal + "."));
  } else if (!trail.unknown.empty()) {
    append_line(r->result, marked(mark_warn, "No verdict for a browser at " + echoed(origin.serialized) + ": " +
                                                 trail.unknown + "."));
    r->facts.push_back({finding::cors_no_verdict, trail.unknown, request_kind::cors, 0});
  } else if (!trail.refusal.empty()) {
    refusal = trail.refusal;
    append_line(r->result, marked(mark_fail, "A browser at " + echoed(origin.serialized) +
                                                 " cannot read this response: " + refusal + "."));
  } else {
    text verdict =
        cors_verdict(trail.final_reply.headers, origin.serialized, &refusal, trail.sent, &without_credentials);
    if (trail.redirects > 0 && !refusal.empty()) {
      // The refusal is about the final answer: say so.
      refusal = "at the final answer, " + refusal;
      verdict = marked(mark_fail, "A browser at " + echoed(origin.serialized) +
                                      " cannot read this response: " + refusal + ".");
    }
    append_line(r->result, verdict);
    // In credentials mode every cross-origin answer on the way must allow
    // credentials, not the final one alone.
    if (refusal.empty() && !without_credentials && !trail.credentials_refusal.empty()) {
      without_credentials = true;
      append_line(r->result, marked(mark_warn, "A request with credentials (cookies or HTTP authentication) would be "
                                               "refused: " + trail.credentials_refusal + "."));
    }
  }
  if (!refusal.empty()) r->facts.push_back({finding::cors_refused, refusal, request_kind::cors, 0});
  if (refusal.empty() && without_credentials) {
    r->facts.push_back({finding::cors_no_credentials, {}, request_kind::cors, 0});
  }
  // The front end's request carries a header that needs the browser's
  // preflight first: the check sends it too, as its own request.
  if (!preflight_header.empty()) {
    preflight_outcome first;
    text& preflight_refusal = first.refusal;
    run_options left;
    time_left(options, deadline, &left);
    append_line(r->result, preflight_line(target_of(endpoint), origin.serialized, preflight_header, options, left, &first));
    // The request is sent again to every redirect's target, with the
    // header (a browser drops Authorization when a redirect leaves the
    // origin) and the Origin sent there: each such request needs its own
    // preflight.
    for (const auto& hop : trail.targets) {
      if (!preflight_refusal.empty() || !trail.refusal.empty() || !trail.unknown.empty()) break;
      if (preflight_header == "authorization" && hop.crossed) break;
      preflight_outcome at_hop;
      time_left(options, deadline, &left);
      text line = preflight_line(target_of(hop.url), origin.serialized, preflight_header, options, left,
                                        &at_hop, hop.at, hop.sent);
      preflight_refusal = at_hop.refusal;
      if (!preflight_refusal.empty()) append_line(r->result, line);
    }
    if (!preflight_refusal.empty()) {
      r->facts.push_back({finding::preflight_refused, preflight_refusal, request_kind::preflight, 0});
    } else if (first.chromium_only) {
      r->facts.push_back({finding::preflight_chromium_only, {}, request_kind::preflight, 0});
    } else if (!first.unknown.empty()) {
      r->facts.push_back({finding::cors_no_verdict, first.unknown, request_kind::preflight, 0});
    }
    if (preflight_refusal.empty() && first.without_credentials) {
      // The preflight passed, with its line about credentials.
      r->facts.push_back({finding::cors_no_credentials, {}, request_kind::preflight, 0});
    }
  }
}

// An origin that a server matching carelessly lets in, derived from the
// front end's: what CORS misconfiguration scanners probe for.
struct probe_class {
  std::string origin;
  std::string name;  // the class, as a line names it
};

std::vector<probe_class> probe_classes(const origin_value& real) {
  std::vector<probe_class> out{{std::string(unowned_origin), "an origin nobody owns"},
                               {"null", "null, the origin of sandboxed frames and data: documents, which any site can "
                                        "make"}};
  if (real.host.empty() || real.host.front() == '[') return out;
  const std::string port = real.port.empty() ? std::string() : ":" + real.port;
  const std::string& scheme = real.scheme;
  const std::string& host = real.host;
  out.push_back({scheme + "://" + host + ".velmaro-check.invalid" + port,
                 "a prefix match: the server lets in an origin that only starts like " + host});
  out.push_back({scheme + "://velmaro" + host + port,
                 "a suffix match: the server lets in an origin that only ends like " + host});
  if (const size_t dot = host.find('.'); dot != std::string::npos) {
    std::string any = host;
    any[dot] = 'x';
    out.push_back({scheme + "://" + any + port, "an unescaped dot: the server's pattern takes a dot of " + host +
                                                    " for any character"});
  }
  if (scheme == "https") {
    out.push_back({"http://" + host + port, "plain http: a page served without TLS, which anyone on the network can "
                                            "forge, is let in"});
  }
  out.push_back({scheme + "://velmaro-check." + host + port,
                 "any subdomain: a page on any subdomain of " + host + " is let in"});
  // The same host on another port: a pattern that allows any port.
  int other_port = scheme == "https" ? 8443 : 8080;
  if (long typed = 0; !real.port.empty() && std::from_chars(real.port.data(), real.port.data() + real.port.size(),
                                                              typed).ec == std::errc()) {
    other_port = typed < 65535 ? static_cast<int>(typed) + 1 : 65534;
  }
  out.push_back({scheme + "://" + host + ":" + std::to_string(other_port),
                 "another port: the server lets in " + host + " on any port, where another service may run"});
  // A character that a browser accepts in a host, right after the real one:
  // a pattern that stops at "not a letter, digit, dot or dash" lets it in.
  out.push_back({scheme + "://" + host + "_.velmaro-check.invalid" + port,
                 "a special character after the host: the server's pattern ends " + host +
                     " at a character it does not expect"});
  if (host != "localhost") {
    out.push_back({"http://localhost", "a loopback origin: any page served on a visitor's own machine is let in"});
  }
  return out;
}

// Whether the server lets sites in that it should not: every probe origin
// sent to the endpoint, without credentials, in one curl run within the
// check's bound; each final answer (after redirects, as a browser follows
// them) judged by the code that judges the typed origin.
// The classes the scan sends, the typed origin's own left out.
std::vector<probe_class> scan_classes(const endpoint_url& endpoint, const origin_value& origin) {
  // A URL with user-info is one a browser's fetch refuses at all.
  if (!endpoint.user.empty() || endpoint.has_password()) return {};
  const origin_value real =
      origin.host.empty() ? parse_origin(endpoint.default_origin(), false) : origin;
  std::vector<probe_class> classes;
  for (probe_class& c : probe_classes(real)) {
    if (c.origin != real.serialized) classes.push_back(std::move(c));
  }
  return classes;
}

// Requests of the scan, all at once in one curl run within the check's
// bound: each one's reply, by its place; nullopt for one that got no reply
// in time. *trouble says why no request could be sent, when none could.
std::vector<std::optional<curl_reply>> all_at_once(const std::vector<parallel_request>& requests,
                                                   const run_options& options, clock::time_point deadline,
                                                   text* trouble) {
  std::vector<std::optional<curl_reply>> replies(requests.size());
  run_options left;
  if (requests.empty() || !time_left(options, deadline, &left)) return replies;
  // Each request's header block goes to a file of its own in memory, with
  // no name anywhere: nothing to remove, whatever ends the run.
  std::vector<unique_fd> files;
  for (size_t i = 0; i < requests.size(); ++i) {
    files.emplace_back(memfd_create("velmaro-cors-headers", MFD_CLOEXEC));
    if (!files.back()) {
      *trouble = own(errno_text(errno));
      return replies;
    }
    left.pass_fds.push_back(files.back().get());
  }
  // Each connection is closed after its answer: a server that keeps a
  // worker for each idle connection would leave the requests beyond its
  // workers waiting until curl ends.
  std::vector<parallel_request> closing = requests;
  for (parallel_request& request : closing) request.headers.push_back("Connection: close");
  curl_outcome run = run_curl(curl_parallel(curl_probe::cors, closing, left.timeout), left);
  // curl never ran (it could not be started, or a value held a NUL): not
  // the bound, so the line that names the origins says why.
  if (run.runner_failed && !run.timed_out) *trouble = run.words;
  for (curl_reply& reply : run.replies) {
    if (reply.index >= requests.size()) continue;
    // As a header block is read from standard output: CR LF as LF.
    const std::string block = read_prefix(files[reply.index].get(), curl_header_total_limit + curl_header_line_limit);
    reply.headers.clear();
    for (size_t i = 0; i < block.size(); ++i) {
      if (block[i] == '\r' && i + 1 < block.size() && block[i + 1] == '\n') continue;
      reply.headers.push_back(block[i]);
    }
    replies[reply.index] = std::move(reply);
  }
  return replies;
}

// Whether a scan request ran out of time rather than getting an answer.
bool out_of_time_reply(const std::optional<curl_reply>& reply) { return !reply || reply->exit_code == 28; }

void scan_origins(const endpoint_url& endpoint, const origin_value& origin, const run_options& options,
                  clock::time_point deadline, check_result* r) {
  const std::vector<probe_class> classes = scan_classes(endpoint, origin);
  if (classes.empty()) return;
  std::vector<parallel_request> requests;
  for (const probe_class& c : classes) requests.push_back({endpoint.curl_text, {"Origin: " + c.origin}});
  text trouble;
  const std::vector<std::optional<curl_reply>> first = all_at_once(requests, options, deadline, &trouble);
  // Each class's walk along its redirects; the walks ask their next hops
  // together, one run a hop.
  enum class state { no_answer, no_verdict, walking };
  std::vector<state> states(classes.size(), state::no_answer);
  std::vector<redirect_walk> walks(classes.size());
  for (size_t i = 0; i < classes.size(); ++i) {
    if (out_of_time_reply(first[i])) {
      states[i] = state::no_verdict;
    } else if (first[i]->exit_code == 0) {
      states[i] = state::walking;
      walks[i] = start_walk(endpoint, classes[i].origin, *first[i]);
    }
  }
  for (;;) {
    std::vector<size_t> hopping;
    std::vector<parallel_request> hops;
    for (size_t i = 0; i < classes.size(); ++i) {
      if (states[i] == state::walking && next_hop(walks[i], options, deadline)) {
        hopping.push_back(i);
        hops.push_back({walks[i].next.curl_text, {"Origin: " + walks[i].t.sent}});
      }
    }
    if (hopping.empty()) break;
    const std::vector<std::optional<curl_reply>> answers = all_at_once(hops, options, deadline, &trouble);
    for (size_t k = 0; k < hopping.size(); ++k) {
      redirect_walk& w = walks[hopping[k]];
      const std::optional<curl_reply>& a = answers[k];
      if (a && a->exit_code == 0) {
        take_hop(w, options, true, false, {}, *a);
      } else {
        const text cause = a ? "curl's exit code " + own(std::to_string(a->exit_code)) : text("no reply");
        take_hop(w, options, false, out_of_time_reply(a), cause, {});
      }
    }
  }
  // A server that lets in an origin nobody owns lets in every class: that
  // one line says it (it is the first class).
  text unjudged;
  for (size_t i = 0; i < classes.size(); ++i) {
    const probe_class& c = classes[i];
    const bool unknown = states[i] == state::no_verdict || (states[i] == state::walking && !walks[i].t.unknown.empty());
    if (unknown) {
      if (!unjudged.empty()) unjudged += ", ";
      unjudged += echoed(c.origin);
      continue;
    }
    if (states[i] != state::walking || !walk_open(walks[i])) continue;
    const cors_trail& t = walks[i].t;
    text refusal;
    cors_verdict(t.final_reply.headers, c.origin, &refusal, t.sent);
    if (!refusal.empty()) continue;
    const allowance allowed = allowance_of(t.final_reply.headers);
    // Every origin under "*": the wildcard note has said it.
    if (allowed.origin == "*") continue;
    const bool with_credentials = allowed.credentials && t.credentials_refusal.empty();
    const bool unowned = c.origin == unowned_origin;
    if (with_credentials && unowned) {
      append_line(r->result, marked(mark_warn, "Any web site can read this API's answers with its visitors' cookies: "
                                               "the server allows " + echoed(c.origin) +
                                               ", an origin nobody owns, with Access-Control-Allow-Credentials: true."));
      r->facts.push_back({finding::cors_any_origin, echoed(c.origin), request_kind::cors, 0});
    } else if (with_credentials) {
      append_line(r->result, marked(mark_warn, "A page on " + echoed(c.origin) +
                                                   " can read this API's answers with its visitors' cookies: the "
                                                   "server allows it with Access-Control-Allow-Credentials: true (" +
                                                   echoed(c.name) + ")."));
      r->facts.push_back({finding::cors_origin_class, echoed(c.origin) + " (" + echoed(c.name) + ")", request_kind::cors, 0});
    } else if (unowned) {
      append_line(r->result, "The server also allows " + echoed(c.origin) +
                                 ", an origin nobody owns: any web site may read its answers, though not with "
                                 "credentials.");
    } else {
      append_line(r->result, "The server also allows " + echoed(c.origin) + ", though not with credentials (" +
                                 echoed(c.name) + ").");
    }
    if (unowned) break;
  }
  if (!trouble.empty() && !unjudged.empty()) {
    append_line(r->result, marked(mark_warn, "The scan of origins that careless matching lets in could not run (" +
                                                 trouble + "), so there is no verdict for: " + unjudged + "."));
    r->facts.push_back({finding::cors_scan_unfinished, unjudged, request_kind::cors, 0});
  } else if (!unjudged.empty()) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(options.timeout.count()) / 1000.0);
    append_line(r->result, marked(mark_warn, "The CORS check's " + own(seconds) +
                                                 " s ran out before a verdict for: " + unjudged + "."));
    r->facts.push_back({finding::cors_scan_unfinished, unjudged, request_kind::cors, 0});
  }
}

}  // namespace

check_result check_cors(const endpoint_url& endpoint, const origin_value& origin, const std::string& preflight_header,
                        const run_options& options) {
  // One bound for the whole check: the first request, every redirect, the
  // preflight and the request with an origin nobody owns.
  const clock::time_point deadline = clock::now() + options.timeout;
  // The Origin a browser sends; text that is no origin goes as typed.
  const std::string& sent = origin.serialized.empty() ? origin.typed : origin.serialized;
  curl_outcome run = run_probe(curl_probe::cors, endpoint, options, {"Origin: " + sent});
  if (!run.success) {
    return probe_failure("Error checking CORS headers", run.cause, run, request_kind::cors,
                         endpoint.where());
  }
  check_result r{cors_message(run.reply.headers), true};
  if (allowance_of(run.reply.headers).origin == "*") r.facts.push_back({finding::cors_wildcard, {}, request_kind::cors, 0});
  judge(endpoint, origin, preflight_header, options, deadline, run, &r);
  scan_origins(endpoint, origin, options, deadline, &r);
  return r;
}

std::vector<std::string> scan_origins_for(const endpoint_url& endpoint, const origin_value& origin) {
  std::vector<std::string> origins;
  for (const probe_class& c : scan_classes(endpoint, origin)) origins.push_back(c.origin);
  return origins;
}

std::string preflight_header_for(const auth_data& auth) {
  if (auth.type == auth_type::bearer || auth.type == auth_type::basic) return "authorization";
  if (auth.type == auth_type::api_key && auth.location == key_location::header) {
    return lower_ascii(auth.header_name.value_or("x-api-key"));
  }
  return {};
}

}  // namespace velmaro
