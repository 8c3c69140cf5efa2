#include "checks/tls_names.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <cstring>

#include "common/text.h"
#include "net/host_lookup.h"

namespace velmaro {

// "CN=..." of a name, or the whole name when it has no common name, raw.
std::string name_text(const X509_NAME* name) {
  if (name == nullptr) return "(no name)";
  int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index >= 0) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (n >= 0) {
      std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
      OPENSSL_free(utf8);
      return "CN=" + cn;
    }
  }
  char buffer[256];
  X509_NAME_oneline(name, buffer, sizeof buffer);
  return buffer;
}

// The DNS names and IP addresses of a certificate's subjectAltName, raw.
std::vector<std::string> alt_names(X509* cert, bool* has_extension) {
  std::vector<std::string> names;
  general_names_ptr list(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  *has_extension = list != nullptr;
  for (int i = 0; list && i < sk_GENERAL_NAME_num(list.get()); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(list.get(), i);
    if (gn->type == GEN_DNS) {
      const ASN1_STRING* dns = gn->d.dNSName;
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                         static_cast<size_t>(ASN1_STRING_length(dns)));
    } else if (gn->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = gn->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = "";
      int family = ASN1_STRING_length(ip) == 4 ? AF_INET : ASN1_STRING_length(ip) == 16 ? AF_INET6 : 0;
      if (family != 0 && inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text) != nullptr) {
        names.emplace_back(text);
      }
    }
  }
  return names;
}

// One certificate name against the host, as curl 7.88 matches them: a
// trailing dot set aside on either side, letters in either case, and a
// wildcard only as the whole first label of a pattern with two dots or
// more, never standing for part of an address.
bool curl_name_matches(std::string_view pattern, std::string_view host) {
  if (pattern.empty() || host.empty()) return false;
  if (host.back() == '.') host.remove_suffix(1);
  if (pattern.back() == '.') pattern.remove_suffix(1);
  auto same = [](std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); };
  if (!pattern.starts_with("*.")) return same(pattern, host);
  if (is_address_literal(host)) return false;
  const size_t pattern_dot = pattern.find('.');
  if (pattern.rfind('.') == pattern_dot) return same(pattern, host);
  const size_t host_dot = host.find('.');
  if (host_dot == std::string_view::npos) return false;
  return same(pattern.substr(pattern_dot), host.substr(host_dot));
}

// Whether the certificate names the host as curl decides: the subjectAltName
// entries of the host's kind (DNS names for a name, addresses for an
// address literal); the last common name only when the subjectAltName holds
// neither DNS names nor addresses.
bool curl_names_host(X509* cert, const std::string& name, const std::string& address) {
  unsigned char bytes[16];
  size_t length = 0;
  if (!address.empty()) {
    length = inet_pton(AF_INET, address.c_str(), bytes) == 1 ? 4 : inet_pton(AF_INET6, address.c_str(), bytes) == 1 ? 16 : 0;
  }
  bool has_dns = false, has_ip = false;
  general_names_ptr list(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; list && i < sk_GENERAL_NAME_num(list.get()); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(list.get(), i);
    if (gn->type == GEN_DNS) {
      has_dns = true;
      const std::string_view dns(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName)),
                                 static_cast<size_t>(ASN1_STRING_length(gn->d.dNSName)));
      if (address.empty() && dns.find('\0') == std::string_view::npos && curl_name_matches(dns, name)) return true;
    } else if (gn->type == GEN_IPADD) {
      has_ip = true;
      const ASN1_OCTET_STRING* ip = gn->d.iPAddress;
      if (length != 0 && static_cast<size_t>(ASN1_STRING_length(ip)) == length &&
          std::memcmp(ASN1_STRING_get0_data(ip), bytes, length) == 0) {
        return true;
      }
    }
  }
  if (has_dns || has_ip) return false;
  const X509_NAME* subject = X509_get_subject_name(cert);
  int last = -1;
  for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
    last = i;
  }
  if (last < 0) return false;
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
  if (n < 0) return false;
  const std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return cn.find('\0') == std::string::npos && curl_name_matches(cn, address.empty() ? name : address);
}

}  // namespace velmaro
