#include "common/output_edge.h"
#include "common/secrets.h"
#include "curl/failure_text.h"
#include "report/diagnosis.h"
#include "report/diagnosis_sentences.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace velmaro {
namespace {

// Facts in, lines out: one row for each rule, and for each way a check of
// ours and curl's own requests can disagree.
const std::string ok = "\u2705 ", fail = "\u274C ", warn = "\u26A0\uFE0F ";

diagnosed_section section(check_id id, const std::string& title, bool success, std::vector<fact> facts) {
  for (fact& f : facts) f.check = id;
  return {id, title, check_result{"", success, std::move(facts)}};
}

// A fact of one of curl's requests, its exit code translated as the session
// translates it.
fact curl_fact(finding kind, request_kind request, int exit, text detail = {}, std::string where = {}) {
  fact f(kind, std::move(detail), request, exit, std::move(where));
  f.curl_cause = curl_exit_of(exit);
  return f;
}

// An answer's fact: its code as a number, "404 Not Found" as its text.
fact answer(request_kind request, const std::string& text) {
  fact f = curl_fact(finding::http_status, request, 0, velmaro::own(text));
  f.status = std::atoi(text.c_str());
  return f;
}
fact status(const std::string& text) { return answer(request_kind::status, text); }
fact authenticated(const std::string& text) { return answer(request_kind::authenticated, text); }
// The error a refusal's challenge names, with its description and scope.
fact challenge_fact(std::string error, std::string description = {}, std::string scope = {}) {
  fact f = curl_fact(finding::challenge_error, request_kind::authenticated, 0);
  f.word = std::move(error);
  if (!description.empty()) f.detail = outside(outside_kind::server, description);
  if (!scope.empty()) f.evidence = outside(outside_kind::server, scope);
  return f;
}

fact latency(double seconds) {
  fact f = curl_fact(finding::latency, request_kind::latency, 0);
  f.seconds = seconds;
  return f;
}

fact own(finding kind, std::string where = {}, bool endpoint_port = true, text detail = {}) {
  fact f(kind, std::move(detail), request_kind::own, -1, std::move(where));
  f.endpoint_port = endpoint_port;
  return f;
}

// Every check answered: connectivity, status 200, headers, CORS, latency.
// The DNS check's failure with the resolver's answer.
fact resolver_said(std::string answer) {
  fact f = own(finding::name_not_resolved);
  f.word = std::move(answer);
  return f;
}

std::vector<diagnosed_section> healthy(std::vector<fact> status_facts = {status("200 OK")}) {
  return {section(check_id::dns, "DNS Resolution", true, {}),
          section(check_id::connectivity, "Connectivity Test", true, {}),
          section(check_id::tls, "SSL Certificate Validation", true, {}),
          section(check_id::status, "HTTP Status Code", true, std::move(status_facts)),
          section(check_id::headers, "HTTP Headers", true, {}),
          section(check_id::cors, "CORS Header Check", true, {}),
          section(check_id::latency, "Latency", true, {latency(0.123)})};
}

// Every curl request failed with the same exit code.
std::vector<diagnosed_section> all_failed(finding kind, int exit, const text& detail,
                                          const std::string& where = "api.test:443") {
  std::vector<diagnosed_section> s{section(check_id::dns, "DNS Resolution", true, {})};
  const std::pair<check_id, request_kind> requests[] = {{check_id::connectivity, request_kind::connectivity},
                                                         {check_id::status, request_kind::status},
                                                         {check_id::headers, request_kind::headers},
                                                         {check_id::cors, request_kind::cors},
                                                         {check_id::latency, request_kind::latency}};
  const char* titles[] = {"Connectivity Test", "HTTP Status Code", "HTTP Headers", "CORS Header Check", "Latency"};
  for (size_t i = 0; i < std::size(requests); ++i) {
    s.push_back(section(requests[i].first, titles[i], false,
                        {curl_fact(kind, requests[i].second, exit, detail, where)}));
  }
  return s;
}

// Every https request refused the certificate, and the TLS check found what
// was wrong with it.
std::vector<diagnosed_section> certificate_refused(certificate_problem problem, text evidence, text setting = {}) {
  auto s = all_failed(finding::certificate_untrusted, 60, "curl: (60) SSL certificate problem");
  fact f = own(finding::certificate_untrusted, "api.test:443", true, "certificate verify failed");
  f.problem = problem;
  f.evidence = std::move(evidence);
  f.setting = std::move(setting);
  s[0] = section(check_id::tls, "SSL Certificate Validation", false, {f});
  return s;
}

// Every request stopped at the proxy proxy.test:3128 (https_proxy); the
// connectivity request's fact says where.
std::vector<diagnosed_section> proxy_stopped(proxy_stop stop, int exit, int connect_code, const text& detail) {
  auto s = all_failed(finding::curl_failed, exit, detail);
  fact f = curl_fact(finding::proxy_refused, request_kind::connectivity, exit, detail, "proxy.test:3128");
  f.setting = "https_proxy";
  f.proxy = stop;
  f.status = connect_code;
  s[1] = section(check_id::connectivity, "Connectivity Test", false, {f});
  return s;
}

std::vector<diagnosed_section> with(std::vector<diagnosed_section> s, diagnosed_section added) {
  s.push_back(std::move(added));
  return s;
}

TEST(DiagnosisTest, Rules) {
  const std::string refused_81 = "api.test:81";
  static const struct {
    const char* name;
    std::vector<diagnosed_section> sections;
    bool https;
    std::string lines;
    bool userinfo = false;  // the endpoint's URL carries user-info
  } cases[] = {
      {"all healthy", healthy(), true, ok + "No problem found: the endpoint answered 200 OK in 0.123 s."},
      {"name does not resolve",
       [] {
         auto s = all_failed(finding::name_not_resolved, 6, "curl: (6) Could not resolve host: api.test");
         s[0] = section(check_id::dns, "DNS Resolution", false, {own(finding::name_not_resolved)});
         return s;
       }(),
       true,
       fail + "The name api.test does not resolve, so every check and request failed for that reason (see DNS "
              "Resolution)."},
      // The resolver's own answer, each in its words.
      {"no such name",
       [] {
         auto s = all_failed(finding::name_not_resolved, 6, "curl: (6) Could not resolve host: api.test");
         s[0] = section(check_id::dns, "DNS Resolution", false, {resolver_said("no such name")});
         return s;
       }(),
       true,
       fail + "The name api.test does not exist: the resolver answers that there is no such name, so every check and "
              "request failed for that reason; check its spelling (see DNS Resolution)."},
      {"the DNS server failed",
       [] {
         auto s = all_failed(finding::name_not_resolved, 6, "curl: (6) Could not resolve host: api.test");
         s[0] = section(check_id::dns, "DNS Resolution", false, {resolver_said("server failed")});
         return s;
       }(),
       true,
       fail + "The name api.test could not be looked up: the DNS server failed or did not answer in time, or none "
              "could be reached (a temporary failure, not an answer that the name does not exist), so every check and "
              "request failed for that reason; try again, or check the DNS servers this machine uses (see DNS "
              "Resolution)."},
      {"a name without an address",
       [] {
         auto s = all_failed(finding::name_not_resolved, 6, "curl: (6) Could not resolve host: api.test");
         s[0] = section(check_id::dns, "DNS Resolution", false, {resolver_said("no address")});
         return s;
       }(),
       true,
       fail + "The name api.test has no address: the resolver knows the name but holds no IPv4 or IPv6 address for "
              "it, so every check and request failed for that reason (see DNS Resolution)."},
      {"a name only the proxy resolves",
       [] {
         auto s = healthy();
         s[0] = section(check_id::dns, "DNS Resolution", false, {own(finding::name_not_resolved)});
         return s;
       }(),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "The DNS check could not resolve api.test, but curl's requests did not fail for that reason (see DNS "
           "Resolution)."},
      {"refused by curl", all_failed(finding::connection_refused, 7, "curl: (7) Failed to connect"), true,
       fail + "Nothing accepts connections on api.test:443, so every request to it failed (see Connectivity Test)."},
      {"unanswered by curl", all_failed(finding::no_answer, 28, "curl: (28) Failed to connect", "dead.test:80"), false,
       fail + "dead.test:80 accepts no connections within 5 seconds (a firewall may drop the packets), so every "
              "request to it failed (see Connectivity Test)."},
      {"a port typed that is not the endpoint's, beside a 404",
       with(healthy({status("404 Not Found")}),
            section(check_id::port, "Port 81 Check", false, {own(finding::connection_refused, refused_81, false)})),
       true,
       fail + "The server answered 404 Not Found (see HTTP Status Code).\n" + warn +
           "Nothing accepts connections on api.test:81, which is not the endpoint's own port: the endpoint's "
           "requests do not use it (see Port 81 Check)."},
      // Each row below pins what a realistic fault in these rules would change.
      {"a port typed that is not the endpoint's drops packets",
       with(healthy(), section(check_id::port, "Port 81 Check", false, {own(finding::no_answer, "api.test:81", false)})),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "api.test:81 accepts no connections within 5 seconds; it is not the endpoint's own port, so the "
           "endpoint's requests do not use it (see Port 81 Check)."},
      {"a port check that failed with no fact", with(healthy(), section(check_id::port, "Port 81 Check", false, {})),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "The Port 81 Check failed, but curl's requests did not fail for that reason (see Port 81 Check)."},
      {"the status request alone failed",
       [] {
         auto s = healthy();
         s[3] = section(check_id::status, "HTTP Status Code", false,
                        {curl_fact(finding::connection_refused, request_kind::status, 7, "curl: (7) refused",
                                   "api.test:443")});
         return s;
       }(),
       true,
       fail + "Some requests found nothing accepting connections on api.test:443: curl: (7) refused (see HTTP "
              "Status Code)."},
      {"only curl fails to resolve the name",
       all_failed(finding::name_not_resolved, 6, "curl: (6) Could not resolve host: api.test"), true,
       fail + "curl could not resolve the name api.test, so every request failed for that reason: curl: (6) Could "
              "not resolve host: api.test (see Connectivity Test)."},
      {"curl refuses the certificate for some requests, and the TLS check too",
       [] {
         auto s = healthy();
         s[2] = section(check_id::tls, "SSL Certificate Validation", false,
                        {own(finding::certificate_untrusted, "api.test:443", true, "self-signed certificate")});
         s[4] = section(check_id::headers, "HTTP Headers", false,
                        {curl_fact(finding::certificate_untrusted, request_kind::headers, 60,
                                   "curl: (60) SSL certificate problem: self-signed certificate", "api.test:443")});
         return s;
       }(),
       true,
       // One line: the TLS check's failure is the cause curl's requests met.
       fail + "Some requests did not accept the certificate: curl: (60) SSL certificate problem: self-signed "
              "certificate (see HTTP Headers)."},
      {"a server error", healthy({status("503 Service Unavailable")}), true,
       fail + "The server answered 503 Service Unavailable (see HTTP Status Code)."},
      {"a status that is no error", healthy({status("204 No Content")}), true,
       ok + "No problem found: the endpoint answered 204 No Content in 0.123 s."},
      {"the endpoint's port closed to the port check, open to curl",
       with(healthy(), section(check_id::port, "Port 443 Check", false,
                               {own(finding::connection_refused, "api.test:443", true)})),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "The port check found nothing accepting connections on api.test:443, but curl's requests did not fail "
           "for that reason (see Port 443 Check)."},
      {"the TLS check distrusts, curl trusts",
       [] {
         auto s = healthy();
         fact f = own(finding::certificate_untrusted, "api.test:443", true, "unable to get local issuer certificate");
         f.setting = "SSL_CERT_FILE=/tmp/none.pem";
         s[2] = section(check_id::tls, "SSL Certificate Validation", false, {f});
         return s;
       }(),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "The TLS check does not accept the certificate (unable to get local issuer certificate) with the "
           "certificates in SSL_CERT_FILE=/tmp/none.pem, but curl's requests did not fail for that reason: curl "
           "accepts it (see SSL Certificate Validation)."},
      {"both distrust",
       [] {
         auto s = all_failed(finding::certificate_untrusted, 60, "curl: (60) SSL certificate problem");
         s[0] = section(check_id::tls, "SSL Certificate Validation", false,
                        {own(finding::certificate_untrusted, "api.test:443", true, "certificate has expired")});
         return s;
       }(),
       true,
       fail + "The certificate is not trusted (certificate has expired), so every https request failed for that "
              "reason (see SSL Certificate Validation)."},
      {"a certificate for other names", certificate_refused(certificate_problem::name_not_covered, "other.test, www.other.test"),
       true,
       fail + "The certificate does not cover api.test: it covers only other.test, www.other.test, so every https "
              "request failed; the endpoint needs a name the certificate covers, or the server a certificate that "
              "covers api.test (see SSL Certificate Validation)."},
      {"a leaf sent without its intermediate",
       certificate_refused(certificate_problem::chain_incomplete, "CN=Example Intermediate CA"), true,
       fail + "The server sends its certificate without the intermediate certificate of its issuer CN=Example "
              "Intermediate CA, so every https request failed: the server must send its whole chain (if CN=Example "
              "Intermediate CA is a private authority, trust it instead) (see SSL Certificate Validation)."},
      {"an expired certificate",
       certificate_refused(certificate_problem::expired,
                           "intermediate CN=Example Intermediate CA (not valid after 2026-01-01 00:00:00 UTC)"),
       true,
       fail + "The intermediate CN=Example Intermediate CA (not valid after 2026-01-01 00:00:00 UTC) has expired, so "
              "every https request failed: the server needs a renewed certificate (see SSL Certificate "
              "Validation)."},
      {"a certificate not valid yet",
       certificate_refused(certificate_problem::not_yet_valid,
                           "server certificate CN=api.test (not valid before 2027-01-01 00:00:00 UTC)"),
       true,
       fail + "The server certificate CN=api.test (not valid before 2027-01-01 00:00:00 UTC) is not valid yet, so "
              "every https request failed: check the certificate's dates and this machine's clock (see SSL "
              "Certificate Validation)."},
      // A trusted authority's certificate that is unfit: not "not trusted".
      {"a key too small",
       certificate_refused(certificate_problem::key_too_small,
                           "server certificate CN=api.test has a 1024-bit RSA key, where OpenSSL here takes at least "
                           "2048 bits"),
       true,
       fail + "The server certificate CN=api.test has a 1024-bit RSA key, where OpenSSL here takes at least 2048 bits, "
              "so every https request failed; the certificate is trusted, but the server needs a new one with a "
              "larger key (RSA of 2048 bits or more, or an EC key) (see SSL Certificate Validation)."},
      {"made for clients",
       certificate_refused(certificate_problem::wrong_purpose,
                           "server certificate CN=api.test (made for client authentication)"),
       true,
       fail + "The server certificate CN=api.test (made for client authentication) is not made for a TLS server (its "
              "extended key usage lacks serverAuth), so every https request failed; the server needs a certificate "
              "issued for server authentication (see SSL Certificate Validation)."},
      {"a self-signed certificate", certificate_refused(certificate_problem::self_signed, "CN=api.test"), true,
       fail + "The server's certificate CN=api.test is self-signed and not trusted here (the system's trusted roots), "
              "so every https request failed: trust it with CURL_CA_BUNDLE, or give the server a certificate from a "
              "trusted authority (see SSL Certificate Validation)."},
      {"an issuer nobody here trusts",
       certificate_refused(certificate_problem::unknown_issuer, "CN=Private CA", "CURL_CA_BUNDLE=/etc/ours.pem"), true,
       fail + "The certificate's issuer CN=Private CA is not among the certificates trusted here "
              "(CURL_CA_BUNDLE=/etc/ours.pem), so every https request failed: trust that authority with "
              "CURL_CA_BUNDLE, or give the server a certificate from a trusted one (see SSL Certificate "
              "Validation)."},
      {"a CA setting curl cannot use",
       [] {
         auto s = all_failed(finding::ca_setting_unusable, 77, "curl: (77) error setting certificate file: /none.pem");
         fact f = own(finding::ca_setting_unusable, "api.test:443", true, "No such file or directory");
         f.setting = "CURL_CA_BUNDLE=/none.pem";
         s[0] = section(check_id::tls, "SSL Certificate Validation", false, {f});
         return s;
       }(),
       true,
       fail + "curl cannot use the certificates it is told to trust, from CURL_CA_BUNDLE=/none.pem (No such file or "
              "directory), so every https request failed: name a file of PEM certificates there, or unset it (see "
              "SSL Certificate Validation)."},
      {"a stalled TLS handshake",
       all_failed(finding::tls_stalled, 28, "curl: (28) SSL connection timeout", "api.test:443"), true,
       fail + "api.test:443 accepts connections but never finishes the TLS handshake, so every https request "
              "failed (see Connectivity Test)."},
      {"plain HTTP behind https",
       [] {
         auto s = all_failed(finding::tls_failed, 35, "curl: (35) wrong version number");
         s[0] = section(check_id::tls, "SSL Certificate Validation", false, {own(finding::not_tls, "api.test:443")});
         return s;
       }(),
       true,
       fail + "The server on api.test:443 speaks plain HTTP, not TLS, so every https request failed: curl: (35) "
              "wrong version number (see Connectivity Test)."},
      {"a server on TLS 1.1 or older",
       [] {
         auto s = all_failed(finding::tls_failed, 35, "curl: (35) error:0A00014D:SSL routines::legacy sigalg disallowed");
         s[0] = section(check_id::tls, "SSL Certificate Validation", false, {own(finding::tls_version_old, "api.test:443")});
         return s;
       }(),
       true,
       fail + "The server offers only TLS versions older than 1.2, which curl and OpenSSL here refuse, so every https "
              "request failed; the server must enable TLS 1.2 or 1.3: curl: (35) error:0A00014D:SSL routines::legacy "
              "sigalg disallowed (see SSL Certificate Validation)."},
      {"a required client certificate",
       [] {
         auto s = all_failed(finding::curl_failed, 56, "curl: (56) getpeername() failed with errno 107");
         s[0] = section(check_id::tls, "SSL Certificate Validation", true,
                        {own(finding::client_cert_requested, "api.test:443")});
         return s;
       }(),
       true,
       fail + "The server requires a client certificate, which curl's requests do not send, so every https request "
              "failed: curl: (56) getpeername() failed with errno 107 (see Connectivity Test)."},
      {"a required client certificate, curl ending on a send error",
       [] {
         auto s = all_failed(finding::curl_failed, 55, "curl: (55) getpeername() failed with errno 107");
         s[0] = section(check_id::tls, "SSL Certificate Validation", true,
                        {own(finding::client_cert_requested, "api.test:443")});
         return s;
       }(),
       true,
       fail + "The server requires a client certificate, which curl's requests do not send, so every https request "
              "failed: curl: (55) getpeername() failed with errno 107 (see Connectivity Test)."},
      {"credentials required and accepted",
       with(healthy({status("401 Unauthorized")}),
            section(check_id::authentication, "Authentication Test", true, {authenticated("200 OK")})),
       true, ok + "No problem found: the endpoint answered 200 OK to the authenticated request (401 Unauthorized "
                  "without credentials)."},
      {"credentials refused come first",
       with(healthy({status("401 Unauthorized")}),
            section(check_id::authentication, "Authentication Test", true,
                    {authenticated("401 Unauthorized"),
                     curl_fact(finding::auth_refused, request_kind::authenticated, 0, "401 Unauthorized")})),
       true,
       // The status request's 401 is the API's challenge: one failure.
       fail + "The server refused the credentials with 401 Unauthorized (see Authentication Test)."},
      // The answer's challenge says why, in the server's own words.
      {"a token the challenge calls expired",
       with(healthy({status("401 Unauthorized")}),
            section(check_id::authentication, "Authentication Test", true,
                    {authenticated("401 Unauthorized"),
                     curl_fact(finding::auth_refused, request_kind::authenticated, 0, "401 Unauthorized"),
                     challenge_fact("invalid_token", "The access token expired")})),
       true,
       fail + "The server refused the credentials with 401 Unauthorized: the token is not valid (invalid_token: The "
              "access token expired); a new token is needed (see Authentication Test)."},
      {"a token without the scope asked for",
       with(healthy(), section(check_id::authentication, "Authentication Test", true,
                               {authenticated("403 Forbidden"),
                                curl_fact(finding::auth_refused, request_kind::authenticated, 0, "403 Forbidden"),
                                challenge_fact("insufficient_scope", {}, "items:read")})),
       true,
       fail + "The server refused the credentials with 403 Forbidden, though it answers 200 OK without credentials: "
              "the token lacks the scope items:read that the server asks for (insufficient_scope); a token with that "
              "scope is needed (see Authentication Test)."},
      {"another scheme asked for",
       with(healthy({status("401 Unauthorized")}),
            section(check_id::authentication, "Authentication Test", true,
                    {authenticated("401 Unauthorized"),
                     curl_fact(finding::auth_refused, request_kind::authenticated, 0, "401 Unauthorized"),
                     [] {
                       fact f = curl_fact(finding::scheme_mismatch, request_kind::authenticated, 0, "a Bearer token");
                       f.word = "Basic";
                       return f;
                     }()})),
       true,
       fail + "The server refused the credentials with 401 Unauthorized: it asks for Basic authentication and the "
              "request sent a Bearer token, so other credentials of the same kind will not help (see Authentication "
              "Test)."},
      {"the same refusal with and without credentials",
       with(healthy({status("403 Forbidden")}),
            section(check_id::authentication, "Authentication Test", true,
                    {authenticated("403 Forbidden"),
                     curl_fact(finding::auth_refused, request_kind::authenticated, 0, "403 Forbidden")})),
       true,
       fail + "The endpoint answers 403 Forbidden with or without the credentials, so it is not the credentials it "
              "refuses (see Authentication Test)."},
      {"refused with credentials, answered without",
       with(healthy(), section(check_id::authentication, "Authentication Test", true,
                               {authenticated("403 Forbidden"),
                                curl_fact(finding::auth_refused, request_kind::authenticated, 0, "403 Forbidden")})),
       true,
       fail + "The server refused the credentials with 403 Forbidden, though it answers 200 OK without credentials "
              "(see Authentication Test)."},
      {"401 with the endpoint's own user-info, 200 with the chosen credentials",
       [] {
         auto s = with(healthy({status("401 Unauthorized")}),
                       section(check_id::authentication, "Authentication Test", true, {authenticated("200 OK")}));
         return s;
       }(),
       true, ok + "No problem found: the endpoint answered 200 OK to the authenticated request (401 Unauthorized to "
                  "the status check's request, which carried only the endpoint's own user-info).",
       true},
      {"403 without credentials, 200 with them",
       with(healthy({status("403 Forbidden")}),
            section(check_id::authentication, "Authentication Test", true, {authenticated("200 OK")})),
       true, ok + "No problem found: the endpoint answered 200 OK to the authenticated request (403 Forbidden "
                  "without credentials)."},
      {"429 is a warning, with its Retry-After",
       healthy({status("429 Too Many Requests"),
                curl_fact(finding::retry_after, request_kind::status, 0, "120 seconds (Retry-After)")}),
       true,
       warn + "The server answered 429 Too Many Requests and asks to be tried again after 120 seconds (Retry-After) (see "
              "HTTP Status Code)."},
      {"503 with its Retry-After",
       healthy({status("503 Service Unavailable"),
                curl_fact(finding::retry_after, request_kind::status, 0, "Fri, 18 Dec 2026 10:00:00 GMT (Retry-After)")}),
       true,
       fail + "The server answered 503 Service Unavailable and asks to be tried again after Fri, 18 Dec 2026 "
              "10:00:00 GMT (Retry-After) (see HTTP Status Code)."},
      {"a server error with the first line of its body",
       healthy({status("500 Internal Server Error"),
                curl_fact(finding::error_body, request_kind::status, 0, "db connection refused")}),
       true, fail + "The server answered 500 Internal Server Error; its body begins: db connection refused (see HTTP "
                    "Status Code)."},
      {"maintenance, with when and why",
       healthy({status("503 Service Unavailable"), curl_fact(finding::retry_after, request_kind::status, 0, "3600 seconds (Retry-After)"),
                curl_fact(finding::error_body, request_kind::status, 0, "Down for maintenance until 11:00 UTC")}),
       true,
       fail + "The server answered 503 Service Unavailable and asks to be tried again after 3600 seconds (Retry-After); its "
              "body begins: Down for maintenance until 11:00 UTC (see HTTP Status Code)."},
      {"a status that is no success gets no \u2705", healthy({status("999 Unknown Status")}), true,
       warn + "The endpoint answered 999 Unknown Status, which is no success (see HTTP Status Code)."},
      {"a body that stalls after the status",
       [] {
         auto s = all_failed(finding::timed_out, 28, "curl: (28) Operation timed out");
         for (auto& section : s) {
           for (fact& f : section.result.facts) f.status = 200;
         }
         return s;
       }(),
       true,
       fail + "The server answered 200 OK but did not finish its body within 14.5 s, so every request failed (see "
              "Connectivity Test)."},
      {"the authenticated request gets 500",
       with(healthy(), section(check_id::authentication, "Authentication Test", true,
                               {authenticated("500 Internal Server Error")})),
       true, fail + "The authenticated request was answered with 500 Internal Server Error (see Authentication Test)."},
      {"warnings stand",
       [] {
         auto s = healthy();
         s[2] = section(check_id::tls, "SSL Certificate Validation", true,
                        {own(finding::certificate_expiring, "", true, "2026-12-17 10:00:00 UTC"),
                         own(finding::common_name_only)});
         return s;
       }(),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "The certificate expires within 30 days, on 2026-12-17 10:00:00 UTC (see SSL Certificate Validation).\n" +
           warn + "The certificate names its host only in its common name, which browsers refuse (see SSL "
                  "Certificate Validation)."},
      {"server text is never filled in again",
       with(healthy(), section(check_id::cors, "CORS Header Check", true,
                               {curl_fact(finding::cors_refused, request_kind::cors, 0,
                                          "Access-Control-Allow-Origin allows {origin}, not {host}")})),
       true,
       fail + "A browser at https://front.example cannot read the answers: Access-Control-Allow-Origin allows "
              "{origin}, not {host} (see CORS Header Check)."},
      {"a redirect",
       healthy({status("302 Found"), curl_fact(finding::redirect, request_kind::status, 0, "https://api.test/b")}),
       // A redirect is no success: no \u2705 line for it.
       true,
       warn + "The endpoint answers with a redirect to https://api.test/b: the checks looked at the redirect, not at "
           "its target (see HTTP Status Code)."},
      {"redirects that end on another host's page",
       healthy({status("302 Found"), curl_fact(finding::redirect, request_kind::status, 0, "https://api.test/b"),
                [] {
                  fact f = curl_fact(finding::redirect_end, request_kind::status, 0, "https://login.test/sso");
                  f.status = 200;
                  return f;
                }(),
                curl_fact(finding::redirect_to_page, request_kind::status, 0, "login.test")}),
       true,
       warn + "The endpoint answers with a redirect to https://api.test/b: the checks looked at the redirect, not at "
              "its target; followed as curl -L does, the redirects end at https://login.test/sso with 200 OK, an "
              "HTML page of another host, a sign-in page as likely as not: the API itself was not reached (see HTTP "
              "Status Code)."},
      {"redirects that end in no answer",
       healthy({status("302 Found"), curl_fact(finding::redirect, request_kind::status, 0, "https://api.test/b"),
                curl_fact(finding::redirect_failed, request_kind::status, 60,
                          "curl: (60) SSL certificate problem: certificate has expired")}),
       true,
       warn + "The endpoint answers with a redirect to https://api.test/b: the checks looked at the redirect, not at "
              "its target; followed as curl -L does, the redirects end in no answer: curl: (60) SSL certificate "
              "problem: certificate has expired (see HTTP Status Code)."},
      {"no CORS verdict within the bound",
       [] {
         auto s = healthy();
         s[5] = section(check_id::cors, "CORS Header Check", true,
                        {curl_fact(finding::cors_no_verdict, request_kind::preflight, 0,
                                   "the CORS check's 15 s ran out during the preflight (OPTIONS), before the "
                                   "browser's verdict could be known")});
         return s;
       }(),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "No verdict for a browser at https://front.example: the CORS check's 15 s ran out during the preflight "
           "(OPTIONS), before the browser's verdict could be known (see CORS Header Check)."},
      {"a slow answer",
       [] {
         auto s = healthy();
         s[6] = section(check_id::latency, "Latency", true,
                        {latency(2.5), curl_fact(finding::slow_answer, request_kind::latency, 0, "server 2.300 s")});
         return s;
       }(),
       true,
       ok + "The endpoint answered 200 OK in 2.500 s.\n" + warn +
           "The answer took 2.500 s, most of it in server 2.300 s (see Latency)."},
      {"a proxy in use and a configuration file not read",
       [] {
         auto s = healthy();
         s[1] = section(check_id::connectivity, "Connectivity Test", true,
                        {curl_fact(finding::proxy_used, request_kind::connectivity, 0, "https_proxy"),
                         curl_fact(finding::curlrc_not_read, request_kind::connectivity, 0)});
         return s;
       }(),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "curl's requests go through the proxy set in https_proxy, while the DNS, port and TLS checks connect "
           "directly (see Connectivity Test).\n" +
           warn + "curl's configuration file is not read by these checks, so requests made with it may differ (see "
                  "Connectivity Test)."},
      {"a server that lets any site in",
       [] {
         auto s = healthy();
         s[5] = section(check_id::cors, "CORS Header Check", true,
                        {curl_fact(finding::cors_any_origin, request_kind::cors, 0, "https://velmaro-check.invalid")});
         return s;
       }(),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "Any web site can read the answers with its visitors' cookies: the server allows "
           "https://velmaro-check.invalid, an origin nobody owns, with credentials (see CORS Header Check)."},
      {"http:// typed for a TLS port",
       [] {
         auto s = all_failed(finding::curl_failed, 56, "curl: (56) Recv failure: Connection reset by peer",
                             "api.test:8443");
         s[1].result.facts.push_back(own(finding::tls_on_plain_port, "api.test:8443"));
         return s;
       }(),
       false,
       fail + "The server on api.test:8443 speaks TLS, not plain HTTP, so every request failed: the endpoint's URL "
              "should begin with https:// (see Connectivity Test)."},
      {"authorization let through by * alone",
       [] {
         auto s = healthy();
         s[5] = section(check_id::cors, "CORS Header Check", true,
                        {curl_fact(finding::preflight_chromium_only, request_kind::preflight, 0)});
         return s;
       }(),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "Browsers that follow the Fetch standard would not send the request with its authorization header from "
           "https://front.example: the preflight allows every header (*), which covers authorization only in "
           "Chromium (see CORS Header Check)."},
      {"the proxy's name does not resolve",
       proxy_stopped(proxy_stop::not_resolved, 5, 0, "curl: (5) Could not resolve proxy: proxy.test"), true,
       fail + "curl could not resolve the name of the proxy proxy.test:3128 set in https_proxy, so none of its "
              "requests reached the endpoint: curl: (5) Could not resolve proxy: proxy.test (see Connectivity Test)."},
      {"the proxy refuses connections",
       proxy_stopped(proxy_stop::unreachable, 7, 0, "curl: (7) Failed to connect to proxy.test port 3128"), true,
       fail + "Nothing accepts connections on the proxy proxy.test:3128 set in https_proxy, so none of curl's "
              "requests reached the endpoint (see Connectivity Test)."},
      {"the proxy drops packets",
       proxy_stopped(proxy_stop::dropped, 28, 0, "curl: (28) Failed to connect to proxy.test port 3128"), true,
       fail + "The proxy proxy.test:3128 set in https_proxy accepts no connections within 5 seconds (a firewall may "
              "drop the packets), so none of curl's requests reached the endpoint (see Connectivity Test)."},
      {"the proxy's own certificate",
       proxy_stopped(proxy_stop::tls_refused, 60, 0, "curl: (60) SSL certificate problem: self-signed certificate"),
       true,
       fail + "The TLS handshake with the proxy proxy.test:3128 set in https_proxy failed, so none of curl's requests "
              "reached the endpoint: curl: (60) SSL certificate problem: self-signed certificate (this is the "
              "proxy's own certificate or TLS, not the endpoint's) (see Connectivity Test)."},
      {"the proxy refuses the tunnel",
       proxy_stopped(proxy_stop::tunnel_refused, 56, 403, "curl: (56) CONNECT tunnel failed, response 403"), true,
       fail + "The proxy proxy.test:3128 set in https_proxy refused to open a tunnel to the endpoint with 403 "
              "Forbidden, so none of curl's requests reached it (see Connectivity Test)."},
      {"the proxy wants credentials",
       proxy_stopped(proxy_stop::auth_required, 56, 407, "curl: (56) CONNECT tunnel failed, response 407"), true,
       fail + "The proxy proxy.test:3128 set in https_proxy asks for credentials (407 Proxy Authentication "
              "Required): the user and password in https_proxy are missing or wrong, so none of curl's requests "
              "reached the endpoint (see Connectivity Test)."},
      {"the tunnel closes",
       proxy_stopped(proxy_stop::tunnel_closed, 35, 200, "curl: (35) Recv failure: Connection reset by peer"), true,
       fail + "The proxy proxy.test:3128 set in https_proxy opened a tunnel to the endpoint, then the TLS handshake "
              "through it failed, so every https request failed: curl: (35) Recv failure: Connection reset by peer "
              "(the proxy, or the server behind it, ended it) (see Connectivity Test)."},
      {"some requests answered, one failed",
       [] {
         auto s = healthy();
         s[4] = section(check_id::headers, "HTTP Headers", false,
                        {curl_fact(finding::timed_out, request_kind::headers, 28, "curl: (28) Operation timed out")});
         return s;
       }(),
       true, fail + "Some requests got no answer within curl's time limit: curl: (28) Operation timed out (see HTTP "
                    "Headers)."},
      {"different failures while others answered: one line a cause, naming its requests",
       [] {
         auto s = healthy();
         const text refused = "curl: (7) Failed to connect to api.test port 443";
         s[4] = section(check_id::headers, "HTTP Headers", false,
                        {curl_fact(finding::connection_refused, request_kind::headers, 7, refused, "api.test:443")});
         s[5] = section(check_id::cors, "CORS Header Check", false,
                        {curl_fact(finding::connection_refused, request_kind::cors, 7, refused, "api.test:443")});
         s[6] = section(check_id::latency, "Latency", false,
                        {curl_fact(finding::timed_out, request_kind::latency, 28, "curl: (28) Operation timed out")});
         s[6].result.facts[0].status = 200;
         return s;
       }(),
       true,
       fail + "Some requests found nothing accepting connections on api.test:443: curl: (7) Failed to connect to "
              "api.test port 443 (see HTTP Headers and CORS Header Check).\n" +
           fail + "Some requests got 200 OK but not its whole body within 14.5 s: curl: (28) Operation timed out (see "
                  "Latency)."},
      {"every misconfigured class a line",
       with(healthy(), section(check_id::cors, "CORS Header Check", true,
                               {curl_fact(finding::cors_origin_class, request_kind::cors, 0, "null (null)"),
                                curl_fact(finding::cors_origin_class, request_kind::cors, 0,
                                          "http://www.front.test (plain http)")})),
       true,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "A page on null (null) can read the answers with its visitors' cookies (see CORS Header Check).\n" + warn +
           "A page on http://www.front.test (plain http) can read the answers with its visitors' cookies (see CORS "
           "Header Check)."},
      {"a failed check that no fact explains", with(healthy(), section(check_id::other, "Oddity", false, {})), true,
       fail + "The Oddity failed (see Oddity)."},
      {"plain HTTP: no warning from the TLS check's port 443",
       [] {
         auto s = healthy();
         s[2] = section(check_id::tls, "SSL Certificate Validation", true,
                        {own(finding::certificate_expiring, "", false, "2026-12-20 10:00:00 UTC"),
                         own(finding::client_cert_requested), own(finding::common_name_only),
                         own(finding::plain_http)});
         return s;
       }(),
       false,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "The endpoint is plain HTTP: its requests, and any credentials they carry, travel unencrypted (see SSL "
           "Certificate Validation)."},
      {"429 with and without credentials is said once",
       with(healthy({status("429 Too Many Requests")}),
            section(check_id::authentication, "Authentication Test", true, {authenticated("429 Too Many Requests")})),
       true,
       warn + "The endpoint answers 429 Too Many Requests with or without the credentials: it limits the rate of "
              "requests, whatever they carry (see Authentication Test)."},
      {"the same failure at two places is two lines",
       [] {
         auto s = healthy();
         s[4] = section(check_id::headers, "HTTP Headers", false,
                        {curl_fact(finding::connection_refused, request_kind::headers, 7, "curl: (7) refused",
                                   "api.test:443")});
         s[5] = section(check_id::cors, "CORS Header Check", false,
                        {curl_fact(finding::connection_refused, request_kind::cors, 7, "curl: (7) refused",
                                   "other.test:443")});
         return s;
       }(),
       true,
       fail + "Some requests found nothing accepting connections on api.test:443: curl: (7) refused (see HTTP "
              "Headers).\n" +
           fail + "Some requests found nothing accepting connections on other.test:443: curl: (7) refused (see CORS "
                  "Header Check)."},
      {"an unanswered address on another port than the endpoint's",
       with(healthy(), section(check_id::port, "Port 81 Check", true,
                               {own(finding::address_unanswered, "api.test:81", false, "127.0.0.9 (refused)")})),
       true, ok + "No problem found: the endpoint answered 200 OK in 0.123 s."},
      {"plain HTTP: the TLS check's port 443 is not the endpoint's",
       [] {
         auto s = healthy();
         s[2] = section(check_id::tls, "SSL Certificate Validation", false,
                        {own(finding::connection_refused, "api.test:443", false), own(finding::plain_http)});
         return s;
       }(),
       false,
       ok + "The endpoint answered 200 OK in 0.123 s.\n" + warn +
           "The endpoint is plain HTTP: its requests, and any credentials they carry, travel unencrypted (see SSL "
           "Certificate Validation)."},
  };
  for (const auto& c : cases) {
    diagnosis_input in{c.sections, "api.test", c.https, "https://front.example"};
    in.userinfo = c.userinfo;
    check_result r = diagnose(in);
    EXPECT_EQ(shown_text(r.result), c.lines) << c.name;
    EXPECT_TRUE(r.success) << c.name;
  }
}

// Every value a rule picks a sentence by has its row, and each row ends by
// naming the section that shows the evidence.
TEST(DiagnosisTest, EveryValueHasItsSentence) {
  using p = certificate_problem;
  for (p problem : {p::name_not_covered, p::chain_incomplete, p::expired, p::not_yet_valid, p::self_signed,
                    p::unknown_issuer, p::key_too_small, p::weak_signature, p::wrong_purpose, p::key_usage,
                    p::name_constraints}) {
    EXPECT_TRUE(certificate_sentence(problem).ends_with("(see {section}).")) << static_cast<int>(problem);
  }
  EXPECT_TRUE(certificate_sentence(p::none).empty());
  EXPECT_TRUE(certificate_sentence(p::other).empty());
  using s = proxy_stop;
  for (s stop : {s::none, s::not_resolved, s::unreachable, s::dropped, s::tls_refused, s::tunnel_refused,
                 s::auth_required, s::tunnel_closed, s::handshake_failed}) {
    EXPECT_TRUE(proxy_sentence(stop).ends_with("(see {section}).")) << static_cast<int>(stop);
  }
  for (const char* answer : {"no such name", "no address", "server failed", "refused", ""}) {
    EXPECT_TRUE(resolver_sentence(answer).starts_with("The name {host} ")) << answer;
  }
  for (const warning_row& row : warning_sentences()) {
    EXPECT_TRUE(row.sentence.ends_with("(see {section}).")) << static_cast<int>(row.kind);
  }
}

// The Diagnosis' own words (the host, the place) are never masked, even
// where a secret stands inside them; a cause curl reported is.
TEST(DiagnosisTest, SecretsDoNotRewriteItsOwnWords) {
  secrets::forget_all();
  secrets::remember("pwho");
  const text cause = outside(outside_kind::curl, "curl: (7) Failed to connect to pwhost.h5.test port 9 (pwho)");
  diagnosis_input in{all_failed(finding::connection_refused, 7, cause, "pwhost.h5.test:9"), "pwhost.h5.test", false,
                     "https://front.example"};
  EXPECT_EQ(shown_text(diagnose(in).result),
            "\u274C Nothing accepts connections on pwhost.h5.test:9, so every request to it failed (see Connectivity "
            "Test).");
  in.sections = all_failed(finding::curl_failed, 3, cause, "pwhost.h5.test:9");
  EXPECT_EQ(shown_text(diagnose(in).result),
            "\u274C curl could not complete the request: curl: (7) Failed to connect to ****st.h5.test port 9 (****) "
            "(see Connectivity Test).");
  secrets::forget_all();
}

TEST(DiagnosisTest, FillInIsOnePass) {
  EXPECT_EQ(shown_text(fill_in("{a} and {b}", {{"a", "{b}"}, {"b", "x"}})), "{b} and x");
  EXPECT_EQ(shown_text(fill_in("{unknown} {a", {{"a", "1"}})), "{unknown} {a");
  EXPECT_EQ(shown_text(fill_in("", {})), "");
}

}  // namespace
}  // namespace velmaro
