#include "checks/dns_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <vector>

#include "checks/host_lookup.h"

namespace velmaro {

check_result dns_lookup(const std::string& host) {
  const std::string failed = "DNS resolution failed: ";
  if (host.empty()) return {marked(mark_fail, failed + resolver_error_text(EAI_NONAME)), false};
  std::string ascii, error;
  if (!host_to_ascii(host, true, &ascii, &error)) return {marked(mark_fail, failed + error), false};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* raw = nullptr;
  int rc = getaddrinfo(ascii.c_str(), nullptr, &hints, &raw);
  addrinfo_ptr list(raw);
  if (rc != 0) return {marked(mark_fail, failed + resolver_error_text(rc)), false};

  std::vector<std::string> addresses;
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
  }
  std::string joined;
  for (const auto& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
  return {marked(mark_ok, "DNS Resolution successful: Resolved IP addresses: " + joined), true};
}

}  // namespace velmaro
