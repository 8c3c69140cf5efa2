#include "checks/dns_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text.h"

#include "checks/host_lookup.h"

namespace velmaro {
namespace {

// Names that mean this machine by definition, and address literals, whose
// reader knows where they lead.
bool is_loopback_name(std::string name) {
  name = lower_ascii(name);
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  in6_addr any;
  if (inet_pton(AF_INET, name.c_str(), &any) == 1 || inet_pton(AF_INET6, name.substr(0, name.find('%')).c_str(), &any) == 1) {
    return true;
  }
  return name == "localhost" || name.ends_with(".localhost") || name == "ip6-localhost" || name == "ip6-loopback";
}

}  // namespace

check_result dns_lookup(const std::string& host) {
  const std::string failed = "DNS resolution failed: ";
  if (host.empty()) return {marked(mark_fail, failed + resolver_error_text(EAI_NONAME)), false};
  std::string ascii, error;
  if (!host_to_ascii(host, host_check::strict, &ascii, &error)) return {marked(mark_fail, failed + error), false};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* raw = nullptr;
  int rc = getaddrinfo(ascii.c_str(), nullptr, &hints, &raw);
  addrinfo_ptr list(raw);
  if (rc != 0) {
    return {marked(mark_fail, failed + resolver_error_text(rc)), false,
            {{finding::name_not_resolved, resolver_error_text(rc)}}};
  }

  std::vector<std::string> addresses;
  std::string local;  // the first address that reaches this machine
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    bool seen = false;
    for (const auto& a : addresses) seen = seen || a == text;
    if (!seen) addresses.emplace_back(text);
    sockaddr_storage address{};
    std::memcpy(&address, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof address));
    if (local.empty() && is_local_address(address)) local = text;
  }
  std::string joined;
  for (const auto& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
  check_result r{marked(mark_ok, "DNS Resolution successful: Resolved IP addresses: " + joined), true};
  if (!local.empty() && !is_loopback_name(ascii)) {
    append_line(r.result, marked(mark_warn, host + " resolves to " + local +
                                                ", an address of this machine: the checks reach this machine, "
                                                "not a remote server."));
    r.facts.push_back({finding::local_address, local});
  }
  return r;
}

}  // namespace velmaro
