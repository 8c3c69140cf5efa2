#pragma once
// The Diagnosis' sentences, in one place beside its rules: those that
// follow from one typed value of a fact (the certificate's problem, where
// curl stopped at a proxy, the resolver's answer, the cause some requests
// met, the warning) in tables a rule picks from by that value, and every
// other sentence and piece by name. The rules fill in the evidence
// ({section}, {detail}, {where}, {host} and the values each names).

#include <span>
#include <string_view>

#include "common/check_result.h"

namespace velmaro {

// The root line for a certificate that curl and the TLS check refused, by
// what the check found wrong with it, with the fix it implies; empty when
// the problem has no sentence of its own (none, other).
std::string_view certificate_sentence(certificate_problem problem);

// The root line for a request that stopped at or inside its proxy: the
// proxy named, never the endpoint blamed.
std::string_view proxy_sentence(proxy_stop stop);

// The root line for a name the DNS check could not resolve, by the
// resolver's answer (the DNS fact's word); the plain one when it gave none
// the table knows.
std::string_view resolver_sentence(std::string_view answer);

// A cause that some of curl's requests met while others got answers, in
// plain words; {detail} is curl's message, {section} the sections.
// status_arrived: a timed_out request had its status already ({status}).
std::string_view partial_failure_sentence(finding kind, bool status_arrived);

// A warning's line, with the kind of fact that raises it.
struct warning_row {
  finding kind;
  std::string_view sentence;  // besides {section}: {detail}, {host}, {origin}, {evidence}, {latency}
};

// The warnings, in the order their lines appear.
std::span<const warning_row> warning_sentences();

// Every other sentence a rule says, and the pieces a rule puts together,
// by name: root, what stopped every request; own, what one of our checks saw
// that curl's requests did not; answer and refusal, what the answers said;
// the rest, one rule each.
enum class line {
  root_name_unresolved_by_curl,
  root_connection_refused,
  root_connect_limit_over_refusals,
  root_no_answer,
  root_tls_stalled,
  root_certificate_untrusted,
  root_ca_setting_named,
  root_ca_setting_unusable,
  root_tls_on_plain_port,
  root_tls_version_old,
  root_plain_http_on_tls_port,
  root_client_certificate_required,
  root_tls_failed,
  root_curl_failed,
  root_header_too_large,
  root_body_unfinished,
  root_timed_out,
  own_name_unresolved,
  own_refused_other_port,
  own_refused,
  own_no_answer_other_port,
  own_no_answer,
  own_certificate_refused,
  own_certificate_refused_with_setting,
  answer_retry,
  answer_gateway_502_named,
  answer_gateway_502,
  answer_gateway_504_named,
  answer_gateway_504,
  answer_front_unavailable,
  answer_edge_refused,
  answer_page_title,
  answer_body_begins,
  answer_same_server_failure,
  answer_same_rate_limit,
  answer_same_refusal,
  refusal,
  refusal_though_without,
  refusal_scheme_mismatch,
  refusal_invalid_token_described,
  refusal_invalid_token,
  refusal_scope,
  refusal_scope_named,
  refusal_error_described,
  refusal_error,
  answer_status,
  answer_no_success,
  answer_authenticated,
  partial_connect_limit_over_refusals,
  redirect_to_page,
  redirect_ends,
  redirect_failed,
  redirect,
  cors_refused,
  preflight_refused,
  own_check_failed,
  check_failed,
  auth_not_enforced_userinfo,
  careless_origin,
};

// The words of a line. careless_origin stays the last: the table's size is
// checked against it.
std::string_view words(line l);

}  // namespace velmaro
