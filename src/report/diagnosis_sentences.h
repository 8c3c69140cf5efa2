#pragma once
// The Diagnosis' sentences that follow from one typed value of a fact, as
// tables: a rule picks the row by the value (the certificate's problem, where
// curl stopped at a proxy, the resolver's answer, the cause some requests
// met, the warning) and fills in the evidence ({section}, {detail}, {where},
// {host} and the values the rule names).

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

}  // namespace velmaro
