#pragma once
// The record every check returns, with the findings it hands the diagnosis,
// and the status markers that open judged result texts.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/output_edge.h"

namespace velmaro {

// The checks, as the diagnosis names them: identifiers, never display titles.
enum class check_id { dns, connectivity, port, tls, status, headers, cors, latency, authentication, other };

// Which request a fact comes from: one of curl's, or (own) the check's own
// look with the resolver, a socket or the TLS library.
enum class request_kind { own, connectivity, status, headers, cors, preflight, latency, authenticated };

// What a check found that the diagnosis reasons about. A kind is never
// shown as such: the diagnosis states its own conclusions.
enum class finding {
  // Why a request failed: from curl's exit code (curl_exit) for curl's
  // requests, from the check's own attempt otherwise.
  name_not_resolved,      // the host's name does not resolve (detail: why)
  proxy_refused,          // curl could not use or reach its proxy (detail: curl's message; setting: the
                          // variable; where: the proxy; proxy: how far curl got; status: its CONNECT answer)
  connection_refused,     // nothing accepts connections on where
  no_answer,              // connections to where go unanswered within the bound
  tls_stalled,            // a TCP connection was made, the TLS handshake never finished
  not_tls,                // the server on where answers the TLS handshake with something else
  tls_version_old,        // the server offers no TLS version from 1.2 on (the TLS check's own)
  tls_on_plain_port,      // an http:// endpoint's server on where answers TLS, not plain HTTP
  tls_failed,             // the TLS handshake failed otherwise (detail: curl's message)
  certificate_untrusted,  // the TLS certificate did not verify (detail: the reason; problem, evidence)
  ca_setting_unusable,    // curl cannot read the CA certificates it is told to trust (detail: why; setting)
  header_too_large,       // a response header over curl's limit
  timed_out,              // curl's time ran out after it had connected (detail: its message)
  curl_failed,            // curl failed otherwise (detail: its message)
  // What the answers said.
  http_status,            // the status code (status; detail: "404 Not Found")
  redirect,               // the answer redirects (detail: the target)
  redirect_end,           // where its redirects end, followed as curl -L does (detail: the URL; status)
  redirect_failed,        // following the redirects as curl -L does got no answer (detail: why; curl_exit)
  redirect_to_page,       // they end on an HTML page of another host (detail: that host)
  retry_after,            // the answer asks to be tried again later (detail: when, and the field that says it)
  error_body,             // a 4xx or 5xx answer's body begins with this line (detail: it; word: "title" for an
                          // HTML page's title)
  gateway_status,         // 502, 504 (or 503 through a Via) from a front end (detail: its Server; evidence: Via)
  edge_refusal,           // a refusal from an edge its Server names (detail: that Server; status)
  html_answer,            // a 2xx answer is an HTML page (detail: its title; evidence: its Content-Type)
  latency,                // curl's total time (seconds)
  slow_answer,            // over a second (detail: "server 1.234 s", the slowest phase)
  cors_refused,           // a browser at the origin cannot read the answer (detail: why)
  preflight_refused,      // a browser would not send the configured request (detail: why)
  auth_not_enforced,      // the endpoint answers without credentials too (detail: that status)
  auth_refused,           // the credentials were refused (detail: "401 Unauthorized")
  challenge_error,        // the refusal's challenge names an error (word: "invalid_token"; detail: its
                          // error_description; evidence: its scope; status: the refusal's code)
  scheme_mismatch,        // the server asks for another scheme (word: it) than the one sent (detail: that)
  // Warnings: each stands for a ⚠️ line that its check shows.
  plain_http,             // the endpoint itself is plain HTTP
  local_address,          // the name resolves to this machine (detail: the address)
  address_unanswered,     // some of the host's addresses fail on the port while another accepts (detail: them;
                          // status: how many; evidence: the first that accepts; word: "refused" when all refused)
  certificate_expiring,   // within 30 days (detail: "on 2026-12-20 10:00:00 UTC")
  common_name_only,       // the certificate names its host only in the CN
  client_cert_requested,  // the server asks for a client certificate
  proxy_used,             // curl's requests go through a proxy (detail: the variable)
  route_unexplained,      // curl connected elsewhere, no proxy variable explains it
  curlrc_not_read,        // curl's configuration file exists and is not read
  credential_empty,       // a credential typed was empty (detail: "token")
  token_prefixed,         // the bearer token typed starts with "Bearer "
  credentials_userinfo,   // the status request carried the endpoint's user-info
  cors_wildcard,          // Access-Control-Allow-Origin: *
  cors_no_credentials,    // requests with credentials would be refused
  cors_any_origin,        // an origin nobody owns is allowed with credentials (detail: that origin)
  cors_origin_class,      // an origin a careless match lets in, with credentials (detail: "{origin} ({class})")
  cors_scan_unfinished,   // the scan gave no verdict for these origins in the check's bound (detail: them)
  cors_no_verdict,        // the check's bound ran out before the browser's verdict (detail: where)
  preflight_chromium_only,  // only "*" lets the authorization header through, which only Chromium honours
};

// The exit codes of curl that the checks tell apart (curl's CURLcode
// numbers); every other code curl documents is own_message.
enum class curl_exit {
  ok,                    // 0
  unsupported_protocol,  // 1: for http(s), an answer with no status line
  url_malformed,         // 3
  proxy_not_resolved,    // 5
  host_not_resolved,     // 6
  could_not_connect,     // 7
  write_error,           // 23: the body could not be written
  empty_reply,           // 52: the server closed the connection without a byte
  out_of_memory,         // 27: and curl 7.88 says so of a header line over its limit
  timed_out,             // 28
  tls_connect_error,     // 35
  send_error,            // 55: under TLS 1.3, a refused client certificate may show here
  receive_error,         // 56
  peer_not_verified,     // 60
  ca_setting_unusable,   // 77: the CA file or directory curl was told to read
  proxy_handshake,       // 97: the proxy's own handshake failed (SOCKS)
  own_message,           // any other code curl 7.88 documents: its own message says what happened
  undocumented,          // a number curl 7.88 does not document
};

// What was wrong with a certificate that did not verify, as its sentence
// names it.
enum class certificate_problem {
  none,
  name_not_covered,  // evidence: the names it covers
  chain_incomplete,  // the server sent its leaf alone (evidence: the missing issuer)
  expired,           // evidence: which certificate, and until when it was valid
  not_yet_valid,     // evidence: which certificate, and from when it is valid
  self_signed,       // evidence: the certificate
  unknown_issuer,    // evidence: the issuer nobody here trusts
  key_too_small,     // evidence: which certificate, its key and the smallest taken
  weak_signature,    // evidence: which certificate, and its digest
  wrong_purpose,     // made for another use than a TLS server (evidence: which, what for)
  key_usage,         // its key usage allows no TLS server's handshake (evidence: which)
  name_constraints,  // a name outside its issuer's constraints (evidence: which)
  other,
};

// Where a request through a proxy stopped, from curl's exit code and its
// CONNECT answer.
enum class proxy_stop {
  none,            // it got past the proxy, or there is none
  not_resolved,    // the proxy's name did not resolve
  unreachable,     // nothing accepts connections on the proxy
  dropped,         // the proxy accepts no connection within the connect limit
  tls_refused,     // the TLS handshake with an https:// proxy failed (its own certificate, say)
  tunnel_refused,  // the proxy answered CONNECT with something other than 2xx, 407 aside
  auth_required,   // the proxy answered CONNECT with 407
  tunnel_closed,   // the proxy granted CONNECT, then the TLS handshake through it failed
  handshake_failed,  // the proxy's own handshake failed (a SOCKS proxy's refusal, say)
};

// One finding with its evidence. The diagnosis selects on these fields and
// never reads a title or a message. detail and evidence are display text,
// outside text kept as such (output_edge.h).
struct fact {
  fact(finding k, text d = {}, request_kind r = request_kind::own, int exit = -1, std::string w = {})
      : kind(k), detail(std::move(d)), request(r), curl_exit(exit), where(std::move(w)) {}

  finding kind;
  text detail;
  request_kind request = request_kind::own;
  int curl_exit = -1;         // curl's exit code where curl ran; -1 otherwise
  // What that code means, translated where the check returns to the
  // session; ok where curl did not run.
  ::velmaro::curl_exit curl_cause = ::velmaro::curl_exit::ok;
  std::string where;          // the "host:port" it concerns; empty when none
  bool endpoint_port = true;  // where is the endpoint's own host and port
  text setting;               // the environment setting it concerns: the trust source
                              // ("CURL_CA_BUNDLE=..."; empty for the system's roots) or the proxy variable
  certificate_problem problem = certificate_problem::none;  // certificate_untrusted: what was wrong
  text evidence;              // certificate_untrusted: what the problem names
  proxy_stop proxy = proxy_stop::none;  // proxy_refused: where curl stopped
  check_id check = check_id::other;  // set where the check returns to the session
  int status = 0;             // http_status: the status code
  double seconds = -1;        // latency: curl's total time
  std::string word;           // a protocol word the answer named, raw: a challenge's error or scheme
};

// One phase of a request, from curl's own times: its name ("DNS") and how
// long it took, in seconds.
struct phase {
  std::string name;
  double seconds = 0;
};

// What a check hands back: the text shown to the user, whether the check
// got the answer it was looking for, and what it found for the diagnosis.
// success is false when the check got no answer (curl failed, a time ran
// out, a value did not read) and when the answer is the failure it looks
// for (a name that does not resolve, a closed port, a TLS error); the
// status, CORS and authentication checks report answers such as a 404 or a
// refused login with success true. The flag and the facts are not shown;
// the diagnosis builds its sentences from the facts.
struct check_result {
  check_result() = default;
  check_result(text shown, bool ok, std::vector<fact> found = {})
      : result(std::move(shown)), success(ok), facts(std::move(found)) {}

  // The program's own words and the outside text they quote, as pieces.
  text result;
  bool success = false;
  std::vector<fact> facts;
  // Where a request's time went, in order (the latency check's); the HTML
  // report draws them, the console and the text report keep the line.
  std::vector<phase> phases;
};

inline constexpr std::string_view mark_ok = "\u2705";         // ✅
inline constexpr std::string_view mark_fail = "\u274C";       // ❌
inline constexpr std::string_view mark_warn = "\u26A0\uFE0F";  // ⚠️

}  // namespace velmaro
