#include "checks/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "common/check_result.h"
#include "common/secrets.h"
#include "common/text.h"

namespace velmaro {
namespace {

// The first of the variables that is set (even to nothing), as curl reads
// them: lower case first.
bool first_set(std::initializer_list<const char*> names, std::string* name, std::string* value) {
  for (const char* n : names) {
    if (const char* v = std::getenv(n); v != nullptr) {
      *name = n;
      *value = v;
      return true;
    }
  }
  return false;
}

// An address and prefix length ("10.0.0.0/8", "::1") from a no_proxy entry.
bool parse_network(const std::string& entry, int* family, unsigned char* bytes, int* bits) {
  std::string address = entry;
  int max_bits = 0;
  size_t slash = entry.find('/');
  if (slash != std::string::npos) address = entry.substr(0, slash);
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
    *family = AF_INET;
    max_bits = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
    *family = AF_INET6;
    max_bits = 128;
  } else {
    return false;
  }
  *bits = max_bits;
  if (slash != std::string::npos) {
    bool in_range = false;
    long value = 0;
    if (!parse_bounded_integer(entry.substr(slash + 1), 0, max_bits, &in_range, &value) || !in_range) return false;
    *bits = static_cast<int>(value);
  }
  return true;
}

bool same_prefix(const unsigned char* a, const unsigned char* b, int bits) {
  int whole = bits / 8, rest = bits % 8;
  if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// As curl reads no_proxy: "*" alone matches every host; otherwise entries
// separated by commas or white space, each a domain (a leading "." ignored)
// that matches the host itself and every name below it, or an address with
// an optional prefix length that matches an address literal.
bool listed_in_no_proxy(const std::string& list, std::string host) {
  std::string_view all = trim_view(list);
  if (all == "*") return true;
  host = lower_ascii(host);
  if (host.ends_with('.')) host.pop_back();
  unsigned char host_bytes[16];
  int host_family = inet_pton(AF_INET, host.c_str(), host_bytes) == 1    ? AF_INET
                    : inet_pton(AF_INET6, host.c_str(), host_bytes) == 1 ? AF_INET6
                                                                          : 0;
  size_t i = 0;
  while (i < list.size()) {
    size_t end = list.find_first_of(", \t", i);
    if (end == std::string::npos) end = list.size();
    std::string entry = lower_ascii(list.substr(i, end - i));
    i = end + 1;
    if (entry.empty()) continue;
    if (host_family != 0) {
      int family = 0, bits = 0;
      unsigned char bytes[16];
      if (parse_network(entry, &family, bytes, &bits) && family == host_family && same_prefix(host_bytes, bytes, bits)) {
        return true;
      }
      continue;
    }
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (entry.ends_with('.')) entry.pop_back();
    if (entry.empty()) continue;
    if (host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                          host[host.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// With a proxy in effect, these mean that curl never got past the proxy:
// it refused the value (5 for its syntax, 7 for its scheme), could not
// resolve or reach it (5, 7), or the proxy refused the tunnel (56).
bool curl_refused_proxy(int curl_exit, const std::string& cause) {
  switch (curl_exit) {
    case 5:
    case 7:
      return true;
    case 56:
      return cause.find("CONNECT") != std::string::npos;
    default:
      return false;
  }
}

}  // namespace

proxy_choice proxy_for(const endpoint_url& endpoint) {
  std::string name, value;
  if (first_set({"no_proxy", "NO_PROXY"}, &name, &value) && listed_in_no_proxy(value, endpoint.host)) return {};
  bool found = endpoint.scheme == "http" ? first_set({"http_proxy"}, &name, &value)
                                         : first_set({"https_proxy", "HTTPS_PROXY"}, &name, &value);
  if (!found) found = first_set({"all_proxy", "ALL_PROXY"}, &name, &value);
  if (!found || value.empty()) return {};
  return {name, mask_proxy_password(value)};
}

void remember_proxy_secrets() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string password;
    std::string masked = mask_proxy_password(value, &password);
    if (password.empty()) continue;
    secrets::remember_as(value, masked);
    secrets::remember(password);
  }
}

std::string proxy_note(const endpoint_url& endpoint, int curl_exit, const std::string& curl_cause) {
  proxy_choice choice = proxy_for(endpoint);
  if (choice.variable.empty()) return {};
  const std::string proxy = one_line(choice.proxy);
  if (curl_refused_proxy(curl_exit, curl_cause)) {
    return marked(mark_warn, "curl could not use the proxy " + proxy + " (set in " + choice.variable +
                                 "), so no request reached the endpoint: " + curl_cause);
  }
  return marked(mark_warn, "curl sends the requests for this endpoint through the proxy " + proxy +
                               " (set in " + choice.variable +
                               "). The DNS, port and TLS checks connect directly, so their results may differ.");
}

}  // namespace velmaro
