#include "report/diagnosis_sentences.h"

#include <cstddef>
#include <iterator>

namespace velmaro {
namespace {

struct certificate_row {
  certificate_problem problem;
  std::string_view sentence;
};

constexpr certificate_row certificate_rows[] = {
    {certificate_problem::name_not_covered,
     "The certificate does not cover {host}: it covers only {evidence}, so every https request failed; the "
     "endpoint needs a name the certificate covers, or the server a certificate that covers {host} (see "
     "{section})."},
    {certificate_problem::chain_incomplete,
     "The server sends its certificate without the intermediate certificate of its issuer {evidence}, so "
     "every https request failed: the server must send its whole chain (if {evidence} is a private "
     "authority, trust it instead) (see {section})."},
    {certificate_problem::expired,
     "The {evidence} has expired, so every https request failed: the server needs a renewed certificate "
     "(see {section})."},
    {certificate_problem::not_yet_valid,
     "The {evidence} is not valid yet, so every https request failed: check the certificate's dates and "
     "this machine's clock (see {section})."},
    {certificate_problem::self_signed,
     "The server's certificate {evidence} is self-signed and not trusted here ({trust}), so every https "
     "request failed: trust it with CURL_CA_BUNDLE, or give the server a certificate from a trusted "
     "authority (see {section})."},
    {certificate_problem::unknown_issuer,
     "The certificate's issuer {evidence} is not among the certificates trusted here ({trust}), so every "
     "https request failed: trust that authority with CURL_CA_BUNDLE, or give the server a certificate "
     "from a trusted one (see {section})."},
    {certificate_problem::key_too_small,
     "The {evidence}, so every https request failed; the certificate is trusted, but the server needs a "
     "new one with a larger key (RSA of 2048 bits or more, or an EC key) (see {section})."},
    {certificate_problem::weak_signature,
     "The {evidence} is signed with a digest that OpenSSL and curl here refuse as too weak, so every https "
     "request failed; the server needs a certificate signed with SHA-256 or stronger (see {section})."},
    {certificate_problem::wrong_purpose,
     "The {evidence} is not made for a TLS server (its extended key usage lacks serverAuth), so every https "
     "request failed; the server needs a certificate issued for server authentication (see {section})."},
    {certificate_problem::key_usage,
     "The {evidence} has a key usage that allows no TLS server's handshake (neither digitalSignature nor "
     "keyEncipherment), so every https request failed; the server needs a certificate whose key usage "
     "allows it (see {section})."},
    {certificate_problem::name_constraints,
     "The {evidence} names a host outside the names its issuing authority may certify (its name "
     "constraints), so every https request failed; the certificate must come from an authority allowed to "
     "issue for that name (see {section})."},
};

struct proxy_row {
  proxy_stop stop;
  std::string_view sentence;
};

constexpr proxy_row proxy_rows[] = {
    {proxy_stop::not_resolved,
     "curl could not resolve the name of the proxy {where} set in {setting}, so none of its requests reached "
     "the endpoint: {detail} (see {section})."},
    {proxy_stop::unreachable,
     "Nothing accepts connections on the proxy {where} set in {setting}, so none of curl's requests reached "
     "the endpoint (see {section})."},
    {proxy_stop::dropped,
     "The proxy {where} set in {setting} accepts no connections within 5 seconds (a firewall may drop the "
     "packets), so none of curl's requests reached the endpoint (see {section})."},
    {proxy_stop::tls_refused,
     "The TLS handshake with the proxy {where} set in {setting} failed, so none of curl's requests reached "
     "the endpoint: {detail} (this is the proxy's own certificate or TLS, not the endpoint's) (see "
     "{section})."},
    {proxy_stop::tunnel_refused,
     "The proxy {where} set in {setting} refused to open a tunnel to the endpoint with {status}, so none of "
     "curl's requests reached it (see {section})."},
    {proxy_stop::auth_required,
     "The proxy {where} set in {setting} asks for credentials (407 Proxy Authentication Required): the user "
     "and password in {setting} are missing or wrong, so none of curl's requests reached the endpoint (see "
     "{section})."},
    {proxy_stop::tunnel_closed,
     "The proxy {where} set in {setting} opened a tunnel to the endpoint, then the TLS handshake through it "
     "failed, so every https request failed: {detail} (the proxy, or the server behind it, ended it) (see "
     "{section})."},
    {proxy_stop::handshake_failed,
     "The handshake with the proxy {where} set in {setting} failed, so none of curl's requests reached the "
     "endpoint: {detail} (a SOCKS proxy that refuses the connection, or another kind of proxy than the "
     "variable says) (see {section})."},
    {proxy_stop::none,
     "curl could not use the proxy set in {setting}, so none of its requests reached the endpoint (see "
     "{section})."},
};

struct resolver_row {
  std::string_view answer;  // the DNS fact's word
  std::string_view sentence;
};

constexpr resolver_row resolver_rows[] = {
    {"no such name",
     "The name {host} does not exist: the resolver answers that there is no such name, so every check "
     "and request failed for that reason; check its spelling (see {section})."},
    {"no address",
     "The name {host} has no address: the resolver knows the name but holds no IPv4 or IPv6 address for "
     "it, so every check and request failed for that reason (see {section})."},
    {"server failed",
     "The name {host} could not be looked up: the DNS server failed or did not answer in time, or none "
     "could be reached (a temporary failure, not an answer that the name does not exist), so every check "
     "and request failed for that reason; try again, or check the DNS servers this machine uses (see "
     "{section})."},
    {"refused",
     "The name {host} could not be looked up: the DNS server refused or failed to answer for good, so "
     "every check and request failed for that reason (see {section})."},
};

struct partial_row {
  finding kind;
  std::string_view sentence;
};

constexpr partial_row partial_rows[] = {
    {finding::name_not_resolved,
     "Some requests could not resolve the name {host}: {detail} (see {section})."},
    {finding::connection_refused,
     "Some requests found nothing accepting connections on {where}: {detail} (see {section})."},
    {finding::no_answer,
     "Some requests got no answer from {where} within curl's 5 seconds for a connection: {detail} (see "
     "{section})."},
    {finding::tls_stalled,
     "Some requests never finished the TLS handshake with {where}: {detail} (see {section})."},
    {finding::certificate_untrusted,
     "Some requests did not accept the certificate: {detail} (see {section})."},
    {finding::ca_setting_unusable,
     "Some requests could not use the certificates curl is told to trust: {detail} (see {section})."},
    {finding::header_too_large,
     "Some requests got a response header larger than curl accepts: {detail} (see {section})."},
    {finding::timed_out,
     "Some requests got no answer within curl's time limit: {detail} (see {section})."},
};

constexpr warning_row warning_rows[] = {
    {finding::auth_not_enforced,
     "The endpoint answers without credentials too, so the authentication test does not show that credentials are "
     "checked (see {section})."},
    {finding::plain_http,
     "The endpoint is plain HTTP: its requests, and any credentials they carry, travel unencrypted (see {section})."},
    {finding::certificate_expiring, "The certificate expires within 30 days, on {detail} (see {section})."},
    {finding::common_name_only,
     "The certificate names its host only in its common name, which browsers refuse (see {section})."},
    {finding::client_cert_requested,
     "The server asks for a client certificate, and curl's requests send none (see {section})."},
    {finding::local_address,
     "{host} resolves to {detail}, an address of this machine: the checks reach this machine, not a remote server "
     "(see {section})."},
    {finding::address_unanswered,
     "{host} has addresses that fail on its port while another accepts: {detail}; a client that does not go on to "
     "the next address fails there (see {section})."},
    {finding::proxy_used,
     "curl's requests go through the proxy set in {detail}, while the DNS, port and TLS checks connect directly "
     "(see {section})."},
    {finding::route_unexplained, "curl connected to {detail}, which no proxy variable explains (see {section})."},
    {finding::curlrc_not_read,
     "curl's configuration file is not read by these checks, so requests made with it may differ (see {section})."},
    {finding::token_prefixed,
     "The token typed starts with \"Bearer \", so the request carried \"Bearer Bearer ...\": type the token alone "
     "(see {section})."},
    {finding::credential_empty,
     "The {detail} typed was empty, so the authenticated request carried an empty credential (see {section})."},
    {finding::cors_wildcard,
     "The answers allow every origin (*), so a browser refuses requests with credentials (see {section})."},
    {finding::cors_no_credentials,
     "A browser at {origin} would be refused requests with credentials (cookies or HTTP authentication) (see "
     "{section})."},
    {finding::cors_any_origin,
     "Any web site can read the answers with its visitors' cookies: the server allows {detail}, an origin nobody "
     "owns, with credentials (see {section})."},
    {finding::preflight_chromium_only,
     "Browsers that follow the Fetch standard would not send the request with its authorization header from "
     "{origin}: the preflight allows every header (*), which covers authorization only in Chromium (see {section})."},
    {finding::html_answer,
     "The endpoint answered with an HTML page ({evidence}), where an API answers with data: a web server or a "
     "single-page app may answer every path with its page; check the URL's path (see {section})."},
    {finding::cors_no_verdict,
     "No verdict for a browser at {origin}: {detail} (see {section})."},
    {finding::cors_scan_unfinished,
     "The scan of origins that careless matching lets in gave no verdict for {detail} within the CORS check's "
     "bound (see {section})."},
    {finding::slow_answer, "The answer took {latency} s, most of it in {detail} (see {section})."},
};

struct line_row {
  line name;
  std::string_view words;
};

constexpr line_row line_rows[] = {
    {line::root_name_unresolved_by_curl,
     "curl could not resolve the name {host}, so every request failed for that reason: {detail} (see {section})."},
    {line::root_connection_refused,
     "Nothing accepts connections on {where}, so every request to it failed (see {section})."},
    {line::root_connect_limit_over_refusals,
     "curl's 5-second limit for making a connection ran out before it reached an address that accepts: "
     "{count} addresses of {host} refuse connections on its port and curl tries them one after another "
     "({accepting} accepts), so every request failed; a client that tries the addresses in turn fails "
     "the same way: take the refusing addresses out of the name, or make them accept (see {section})."},
    {line::root_no_answer,
     "{where} accepts no connections within 5 seconds (a firewall may drop the packets), so every request "
     "to it failed (see {section})."},
    {line::root_tls_stalled,
     "{where} accepts connections but never finishes the TLS handshake, so every https request failed "
     "(see {section})."},
    {line::root_certificate_untrusted,
     "The certificate is not trusted ({detail}), so every https request failed for that reason (see {section})."},
    {line::root_ca_setting_named,
     "curl cannot use the certificates it is told to trust, from {setting} ({detail}), so every https "
     "request failed: name a file of PEM certificates there, or unset it (see {section})."},
    {line::root_ca_setting_unusable,
     "curl cannot use the certificates it is told to trust, so every https request failed: {detail} (see "
     "{section})."},
    {line::root_tls_on_plain_port,
     "The server on {where} speaks TLS, not plain HTTP, so every request failed: the endpoint's URL should "
     "begin with https:// (see {section})."},
    {line::root_tls_version_old,
     "The server offers only TLS versions older than 1.2, which curl and OpenSSL here refuse, so every "
     "https request failed; the server must enable TLS 1.2 or 1.3: {detail} (see {section})."},
    {line::root_plain_http_on_tls_port,
     "The server on {where} speaks plain HTTP, not TLS, so every https request failed: {detail} (see {section})."},
    {line::root_client_certificate_required,
     "The server requires a client certificate, which curl's requests do not send, so every https request "
     "failed: {detail} (see {section})."},
    {line::root_tls_failed,
     "The TLS handshake failed, so every https request failed: {detail} (see {section})."},
    {line::root_curl_failed,
     "curl could not complete the request: {detail} (see {section})."},
    {line::root_header_too_large,
     "A response header is larger than curl accepts, so every request failed: {detail} (see {section})."},
    {line::root_body_unfinished,
     "The server answered {status} but did not finish its body within {limit} s, so every request failed "
     "(see {section})."},
    {line::root_timed_out,
     "No answer arrived within curl's time limit, so every request failed: {detail} (see {section})."},
    {line::own_name_unresolved,
     "The DNS check could not resolve {host}, but curl's requests did not fail for that reason (see {section})."},
    {line::own_refused_other_port,
     "Nothing accepts connections on {where}, which is not the endpoint's own port: the endpoint's requests "
     "do not use it (see {section})."},
    {line::own_refused,
     "The port check found nothing accepting connections on {where}, but curl's requests did not fail "
     "for that reason (see {section})."},
    {line::own_no_answer_other_port,
     "{where} accepts no connections within 5 seconds; it is not the endpoint's own port, so the endpoint's "
     "requests do not use it (see {section})."},
    {line::own_no_answer,
     "The port check got no answer from {where} within 5 seconds, but curl's requests did not fail for "
     "that reason (see {section})."},
    {line::own_certificate_refused,
     "The TLS check does not accept the certificate ({detail}), but curl's requests did not fail for that "
     "reason: curl accepts it (see {section})."},
    {line::own_certificate_refused_with_setting,
     "The TLS check does not accept the certificate ({detail}) with the certificates in {trust}, but curl's "
     "requests did not fail for that reason: curl accepts it (see {section})."},
    {line::answer_retry,
     " and asks to be tried again after {retry}"},
    {line::answer_gateway_502_named,
     ": the gateway in front ({front}) got no valid answer from the server behind it"},
    {line::answer_gateway_502,
     ": a gateway in front got no valid answer from the server behind it"},
    {line::answer_gateway_504_named,
     ": the gateway in front ({front}) got no answer in time from the server behind it"},
    {line::answer_gateway_504,
     ": a gateway in front got no answer in time from the server behind it"},
    {line::answer_front_unavailable,
     ": the front end ({front}) says the service behind it is unavailable"},
    {line::answer_edge_refused,
     ": the edge in front of the API ({server}) refused the request, not the API itself"},
    {line::answer_page_title,
     "; its page's title is {body}"},
    {line::answer_body_begins,
     "; its body begins: {body}"},
    {line::answer_same_server_failure,
     "The endpoint answers {detail} with or without the credentials: the failure is the server's, not "
     "the credentials'"},
    {line::answer_same_rate_limit,
     "The endpoint answers {detail} with or without the credentials: it limits the rate of requests, whatever "
     "they carry"},
    {line::answer_same_refusal,
     "The endpoint answers {detail} with or without the credentials, so it is not the credentials it refuses"},
    {line::refusal,
     "The server refused the credentials with {detail}"},
    {line::refusal_though_without,
     ", though it answers {without} without credentials"},
    {line::refusal_scheme_mismatch,
     ": it asks for {scheme} authentication and the request sent {sent}, so other credentials of the same "
     "kind will not help"},
    {line::refusal_invalid_token_described,
     ": the token is not valid (invalid_token: {description}); a new token is needed"},
    {line::refusal_invalid_token,
     ": the token is not valid (invalid_token): it has expired, been revoked or is malformed; a new token "
     "is needed"},
    {line::refusal_scope,
     ": the token lacks a scope the server asks for (insufficient_scope)"},
    {line::refusal_scope_named,
     ": the token lacks the scope {scope} that the server asks for (insufficient_scope); a token with "
     "that scope is needed"},
    {line::refusal_error_described,
     ": its challenge names the error {error} ({description})"},
    {line::refusal_error,
     ": its challenge names the error {error}"},
    {line::answer_status,
     "The server answered {detail}"},
    {line::answer_no_success,
     "The endpoint answered {detail}, which is no success (see {section})."},
    {line::answer_authenticated,
     "The authenticated request was answered with {detail} (see {section})."},
    {line::partial_connect_limit_over_refusals,
     "Some requests ran out of curl's 5-second limit for making a connection before they reached an address "
     "that accepts: {count} addresses of {host} refuse connections on its port and curl tries them one "
     "after another ({accepting} accepts) (see {section})."},
    {line::redirect_to_page,
     "The endpoint answers with a redirect to {detail}: the checks looked at the redirect, not at its "
     "target; followed as curl -L does, the redirects end at {end} with {status}, an HTML page of another "
     "host, a sign-in page as likely as not: the API itself was not reached (see {section})."},
    {line::redirect_ends,
     "The endpoint answers with a redirect to {detail}: the checks looked at the redirect, not at its "
     "target; followed as curl -L does, the redirects end at {end} with {status} (see {section})."},
    {line::redirect_failed,
     "The endpoint answers with a redirect to {detail}: the checks looked at the redirect, not at its "
     "target; followed as curl -L does, the redirects end in no answer: {why} (see {section})."},
    {line::redirect,
     "The endpoint answers with a redirect to {detail}: the checks looked at the redirect, not at its "
     "target (see {section})."},
    {line::cors_refused,
     "A browser at {origin} cannot read the answers: {detail} (see {section})."},
    {line::preflight_refused,
     "A browser at {origin} would not send the request with the chosen credentials: {detail} (see {section})."},
    {line::own_check_failed,
     "The {section} failed, but curl's requests did not fail for that reason (see {section})."},
    {line::check_failed,
     "The {section} failed (see {section})."},
    {line::auth_not_enforced_userinfo,
     "The endpoint answers the status check's request, which carried only the endpoint's own user-info, "
     "too, so the authentication test does not show that the chosen credentials are checked (see {section})."},
    {line::careless_origin,
     "A page on {detail} can read the answers with its visitors' cookies (see {section})."},
};

// Every line has its row, in the order of the enum: words() reads the row
// at the line's place.
constexpr bool rows_in_order() {
  for (size_t i = 0; i < std::size(line_rows); ++i) {
    if (static_cast<size_t>(line_rows[i].name) != i) return false;
  }
  return true;
}
static_assert(std::size(line_rows) == static_cast<size_t>(line::careless_origin) + 1 && rows_in_order());

}  // namespace

std::string_view certificate_sentence(certificate_problem problem) {
  for (const certificate_row& row : certificate_rows) {
    if (row.problem == problem) return row.sentence;
  }
  return {};
}

std::string_view proxy_sentence(proxy_stop stop) {
  for (const proxy_row& row : proxy_rows) {
    if (row.stop == stop) return row.sentence;
  }
  return {};
}

std::string_view resolver_sentence(std::string_view answer) {
  for (const resolver_row& row : resolver_rows) {
    if (row.answer == answer) return row.sentence;
  }
  return "The name {host} does not resolve, so every check and request failed for that reason (see {section}).";
}

std::string_view partial_failure_sentence(finding kind, bool status_arrived) {
  if (kind == finding::timed_out && status_arrived) {
    return "Some requests got {status} but not its whole body within {limit} s: {detail} (see {section}).";
  }
  for (const partial_row& row : partial_rows) {
    if (row.kind == kind) return row.sentence;
  }
  return "Some requests failed: {detail} (see {section}).";
}

std::span<const warning_row> warning_sentences() { return warning_rows; }

std::string_view words(line l) { return line_rows[static_cast<size_t>(l)].words; }

}  // namespace velmaro
