#include "checks/cors.h"

#include <chrono>
#include <vector>

#include "checks/cors_headers.h"
#include "checks/cors_redirects.h"
#include "checks/cors_scan.h"
#include "checks/http_probes.h"
#include "curl/curl_adapter.h"
#include "curl/failure_text.h"
#include "common/http_status.h"
#include "common/output_edge.h"
#include "common/text.h"

namespace velmaro {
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
                    const curl_options& whole, const curl_options& options, preflight_outcome* outcome,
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
  if (!run.success && !run.runner_failed && run.header_line_over_limit) {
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

// The verdict part of the check, on the first answer (run).
void judge(const endpoint_url& endpoint, const origin_value& origin, const std::string& preflight_header,
           const curl_options& options, cors_clock::time_point deadline, const curl_outcome& run, check_result* r) {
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
    curl_options left = options;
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

}  // namespace

check_result check_cors(const endpoint_url& endpoint, const origin_value& origin, const std::string& preflight_header,
                        const curl_options& options) {
  // One bound for the whole check: the first request, every redirect, the
  // preflight and the request with an origin nobody owns.
  const cors_clock::time_point deadline = cors_clock::now() + options.timeout;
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

std::string preflight_header_for(const auth_data& auth) {
  if (auth.type == auth_type::bearer || auth.type == auth_type::basic) return "authorization";
  if (auth.type == auth_type::api_key && auth.location == key_location::header) {
    return lower_ascii(auth.header_name.value_or("x-api-key"));
  }
  return {};
}

check_result check_cors(const check_context& run, const origin_value& origin, const std::string& preflight_header) {
  return check_cors(run.endpoint, origin, preflight_header, run.curl);
}

}  // namespace velmaro
