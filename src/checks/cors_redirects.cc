#include "checks/cors_redirects.h"

#include <cstdio>

#include "checks/cors_headers.h"
#include "common/output_edge.h"

namespace velmaro {

text out_of_time(const curl_options& whole, const text& at) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(whole.timeout.count()) / 1000.0);
  return "the CORS check's " + own(seconds) + " s ran out " + at +
         ", before the browser's verdict could be known";
}

bool stopped_by_bound(const curl_outcome& run) {
  return run.timed_out && (run.runner_failed || !run.reply.written || !run.reply.remote_ip.empty());
}

bool time_left(const curl_options& options, cors_clock::time_point deadline, curl_options* left) {
  *left = options;
  left->timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - cors_clock::now());
  return left->timeout >= std::chrono::milliseconds(500);
}

namespace {

// The statuses Fetch follows as redirects; any other answer is final.
bool is_redirect(const std::string& status) {
  return status == "301" || status == "302" || status == "303" || status == "307" || status == "308";
}

}  // namespace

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

bool next_hop(redirect_walk& w, const curl_options& options, cors_clock::time_point deadline) {
  constexpr int most_redirects = 20;
  cors_trail& t = w.t;
  const std::string status = std::to_string(t.final_reply.http_code);
  if (!is_redirect(status)) return false;
  // Without a Location the redirect answer is the final one.
  const std::string location = location_of(t.final_reply.headers);
  if (location.empty()) return false;
  // Read as a browser reads a Location, not as libcurl does.
  // libcurl resolves it against the URL last asked, parsed once.
  std::string unread, next;
  std::optional<endpoint_url> target = browser_redirect(w.current, location, &next, &unread);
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
  curl_options left = options;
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

void take_hop(redirect_walk& w, const curl_options& options, bool answered, bool stopped, const text& cause,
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

bool walk_open(const redirect_walk& w) { return w.t.refusal.empty() && w.t.unknown.empty(); }

cors_trail follow_redirects(const endpoint_url& endpoint, const std::string& origin, curl_reply first,
                            const curl_options& options, cors_clock::time_point deadline) {
  redirect_walk w = start_walk(endpoint, origin, std::move(first));
  while (next_hop(w, options, deadline)) {
    curl_options left = options;
    time_left(options, deadline, &left);
    curl_outcome run = run_curl(curl_request(curl_probe::cors, target_of(w.next), {"Origin: " + w.t.sent}), left);
    take_hop(w, options, run.success, !run.success && stopped_by_bound(run), run.cause, std::move(run.reply));
  }
  return std::move(w.t);
}

}  // namespace velmaro
