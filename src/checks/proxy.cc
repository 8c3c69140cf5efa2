#include "checks/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "curl/failure_text.h"
#include "net/host_lookup.h"
#include "common/check_result.h"
#include "common/output_edge.h"
#include "common/secrets.h"
#include "common/text.h"

namespace velmaro {
namespace {

// The first of the variables that holds a value, as curl reads them: lower
// case first, and an empty variable counts as unset.
bool first_set(const environment& env, std::initializer_list<const char*> names, std::string* name,
               std::string* value) {
  for (const char* n : names) {
    if (const std::string* v = env.set(n)) {
      *name = n;
      *value = *v;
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
    // As curl reads it: a length of 0, or one that is not a number, means
    // the whole address; one past the address's size matches nothing.
    bool in_range = false;
    long value = 0;
    bool number = parse_bounded_integer(entry.substr(slash + 1), 0, max_bits, &in_range, &value);
    if (number && !in_range) return false;
    if (number && value > 0) *bits = static_cast<int>(value);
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

// As curl reads no_proxy: exactly "*" matches every host; otherwise entries
// separated by commas or white space, each a domain (a leading "." ignored)
// that matches the host itself and every name below it, or an address with
// an optional prefix length that matches an address literal.
bool listed_in_no_proxy(const std::string& list, std::string host) {
  if (list == "*") return true;
  host = lower_ascii(host);
  if (host.ends_with('.')) host.pop_back();
  // curl 7.88 reads only an IPv4 host as an address: an IPv6 host is
  // compared as text, so no prefix length ever matches it.
  unsigned char host_bytes[16];
  int host_family = inet_pton(AF_INET, host.c_str(), host_bytes) == 1 ? AF_INET : 0;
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

}  // namespace

namespace {

bool parse_address(const std::string& text, sockaddr_storage* address) {
  auto* v4 = reinterpret_cast<sockaddr_in*>(address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    address->ss_family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, text.substr(0, text.find('%')).c_str(), &v6->sin6_addr) == 1) {
    address->ss_family = AF_INET6;
    return true;
  }
  return false;
}

// Whether curl's peer is one of the host's own addresses (as looked up
// once, when given), on the endpoint's port.
bool went_straight_to(const endpoint_url& endpoint, const curl_route& route, const resolved_host* lookup) {
  sockaddr_storage reached{};
  if (route.remote_port != endpoint.port || !parse_address(route.remote_ip, &reached)) return false;
  const resolved_host found = lookup != nullptr ? *lookup : lookup_host(endpoint.lookup_host(), host_check::lenient);
  for (const auto& a : found.addresses) {
    if (address_text(a) == address_text(reached)) return true;
  }
  return false;
}

}  // namespace

namespace {

// A proxy variable's value, as the proxy notes and facts name it.
proxy_choice choice_of(const std::string& name, const std::string& value) {
  proxy_choice choice{name, mask_proxy_password(value), {}, false};
  std::string host;
  int port = 0;
  if (proxy_host_port(value, &host, &port)) choice.where = host_port_text(host, port);
  choice.https = lower_ascii(value).starts_with("https://");
  return choice;
}

bool any_proxy_variable(const environment& env) {
  std::string name, value;
  return first_set(env, {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, &name, &value);
}

// The proxy variable (of those curl reads for the endpoint's scheme) whose
// host and port are where curl connected; none when no such variable is.
proxy_choice proxy_at(const endpoint_url& endpoint, const curl_route& route, const environment& env) {
  sockaddr_storage reached{};
  if (route.remote_ip.empty() || !parse_address(route.remote_ip, &reached)) return {};
  static const std::vector<const char*> for_http{"http_proxy", "all_proxy", "ALL_PROXY"};
  static const std::vector<const char*> for_https{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : endpoint.is_https() ? for_https : for_http) {
    const std::string* value = env.set(name);
    if (value == nullptr) continue;
    std::string host;
    int port = 0;
    if (!proxy_host_port(*value, &host, &port) || port != route.remote_port) continue;
    for (const auto& a : lookup_host(host, host_check::lenient).addresses) {
      if (address_text(a) == address_text(reached)) return choice_of(name, *value);
    }
  }
  return {};
}

}  // namespace

proxy_choice proxy_for(const endpoint_url& endpoint, const environment& env) {
  std::string name, value;
  // curl compares the host in its IDNA (punycode) form, the entries as
  // they stand.
  std::string ascii = endpoint.host, error;
  host_to_ascii(endpoint.host, host_check::lenient, &ascii, &error);
  if (first_set(env, {"no_proxy", "NO_PROXY"}, &name, &value) && listed_in_no_proxy(value, ascii)) return {};
  bool found = endpoint.is_https() ? first_set(env, {"https_proxy", "HTTPS_PROXY"}, &name, &value)
                                   : first_set(env, {"http_proxy"}, &name, &value);
  if (!found) found = first_set(env, {"all_proxy", "ALL_PROXY"}, &name, &value);
  if (!found || value.empty()) return {};
  return choice_of(name, value);
}

void remember_proxy_secrets(const environment& env) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const std::string* value = env.find(name);
    if (value == nullptr) continue;
    std::string password, user;
    std::string masked = mask_proxy_password(*value, &password, &user);
    if (password.empty()) continue;
    secrets::remember_as(*value, masked);
    // The pair in every form, its base64 as a proxy echoes
    // Proxy-Authorization back among them.
    secrets::remember_pair(user, password);
  }
}

text proxy_note(const endpoint_url& endpoint, const curl_route& route, std::vector<fact>* facts,
                const resolved_host* lookup, const environment& env) {
  proxy_choice choice = proxy_for(endpoint, env);
  // Where curl connected names the proxy it used, whatever our reading of
  // its rules says.
  if (proxy_choice reached = proxy_at(endpoint, route, env); !reached.variable.empty()) choice = reached;
  const text proxy = outside(outside_kind::environment, choice.proxy);
  const text variable = own(choice.variable);
  if (!choice.variable.empty() && route.exit_code != 0 &&
      proxy_unusable(proxy_stop_of(route.exit_code, route.connect_code, !route.remote_ip.empty(), choice.https))) {
    return marked(mark_warn, "curl could not use the proxy " + proxy + " (set in " + variable +
                                 "), so no request reached the endpoint: " + route.cause);
  }
  if (!route.remote_ip.empty() && went_straight_to(endpoint, route, lookup)) return {};
  if (!choice.variable.empty()) {
    if (facts != nullptr) facts->push_back({finding::proxy_used, variable, request_kind::connectivity});
    return marked(mark_warn, "curl sends the requests for this endpoint through the proxy " + proxy + " (set in " +
                                 variable +
                                 "). The DNS, port and TLS checks connect directly, so their results may differ.");
  }
  // With no proxy variable set, another address is the name's own answer
  // changing between lookups (as many CDN names' do), not a detour.
  if (route.remote_ip.empty() || !any_proxy_variable(env)) return {};
  if (facts != nullptr) facts->push_back({finding::route_unexplained, reached_text(route), request_kind::connectivity});
  return marked(mark_warn, "curl connected to " + reached_text(route) + ", which is not an address of " +
                               echoed(endpoint.host) + " on port " + own(std::to_string(endpoint.port)) +
                               ", and no proxy variable explains it.");
}

text reached_text(const curl_route& route) {
  sockaddr_storage address{};
  if (!parse_address(route.remote_ip, &address)) {
    return outside(outside_kind::curl, route.remote_ip) + ":" + own(std::to_string(route.remote_port));
  }
  return own(address_text(address, route.remote_port));
}

}  // namespace velmaro
