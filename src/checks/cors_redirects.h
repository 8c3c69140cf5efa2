#pragma once
// A browser's walk along redirects in CORS mode (Fetch's HTTP-redirect
// fetch), one hop at a time, within the CORS check's one bound.

#include <chrono>
#include <string>
#include <vector>

#include "curl/curl_adapter.h"
#include "common/output_edge.h"
#include "common/url.h"

namespace velmaro {

using cors_clock = std::chrono::steady_clock;

// "the CORS check's 15 s ran out {at}, before the browser's verdict could be
// known": the check's own bound, not an answer of the server's.
text out_of_time(const curl_options& whole, const text& at);

// Whether a run stopped at the check's bound rather than for want of an
// answer: the runner stopped curl, or curl's time ran out after it had
// connected (a connection never made is the target not answering).
bool stopped_by_bound(const curl_outcome& run);

// options with the time left until deadline; below half a second there is
// no time for another request.
bool time_left(const curl_options& options, cors_clock::time_point deadline, curl_options* left);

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

redirect_walk start_walk(const endpoint_url& endpoint, const std::string& origin, curl_reply first);

// Whether the walk goes on: true with the next request in w (w.next, sent
// with Origin: w.t.sent); false when the final answer is known or the
// browser stops (w.t.refusal) or the bound ran out (w.t.unknown).
bool next_hop(redirect_walk& w, const curl_options& options, cors_clock::time_point deadline);

// The answer to the hop next_hop chose: the final answer so far, or why
// the walk ends here. stopped: the check's bound stopped the request.
void take_hop(redirect_walk& w, const curl_options& options, bool answered, bool stopped, const text& cause,
              curl_reply reply);

// Whether the walk has ended without a verdict or a refusal on the way.
bool walk_open(const redirect_walk& w);

// The whole walk for one origin, one request at a time.
cors_trail follow_redirects(const endpoint_url& endpoint, const std::string& origin, curl_reply first,
                            const curl_options& options, cors_clock::time_point deadline);

}  // namespace velmaro
