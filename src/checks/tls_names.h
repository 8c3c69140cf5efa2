#pragma once
// A certificate's names as the TLS check reads them, raw, and curl 7.88's
// rules for whether they name a host: the common name only when the
// subjectAltName holds no DNS name and no address, wildcards as a whole
// first label, trailing dots and case set aside.

#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

struct general_names_deleter {
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
using general_names_ptr = std::unique_ptr<GENERAL_NAMES, general_names_deleter>;

// "CN=..." of a name, or the whole name when it has no common name, raw.
std::string name_text(const X509_NAME* name);

// The DNS names and IP addresses of a certificate's subjectAltName, raw;
// *has_extension says whether it has one at all.
std::vector<std::string> alt_names(X509* cert, bool* has_extension);

// One certificate name against the host, as curl 7.88 matches them.
bool curl_name_matches(std::string_view pattern, std::string_view host);

// Whether the certificate names the host name (or, when address is not
// empty, the address), as curl 7.88 decides.
bool curl_names_host(X509* cert, const std::string& name, const std::string& address);

}  // namespace velmaro
