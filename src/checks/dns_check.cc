#include "checks/dns_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text.h"

#include "net/host_lookup.h"

namespace velmaro {
namespace {

// Names that mean this machine by definition, and address literals, whose
// reader knows where they lead.
bool is_loopback_name(std::string name) {
  name = lower_ascii(name);
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  if (is_address_literal(name)) return true;
  return name == "localhost" || name.ends_with(".localhost") || name == "ip6-localhost" || name == "ip6-loopback";
}

}  // namespace

namespace {

// The resolver's answer as the Diagnosis names it: "no such name", "no
// address", "server failed" (a failure or time-out at the DNS server, or no
// server reached), "refused" (a failure it calls permanent); empty for
// others.
std::string resolver_answer(int code) {
  switch (code) {
    case EAI_NONAME: return "no such name";
#ifdef EAI_NODATA
    case EAI_NODATA: return "no address";
#endif
    case EAI_ADDRFAMILY: return "no address";
    case EAI_AGAIN: return "server failed";
    case EAI_FAIL: return "refused";
    default: return {};
  }
}

}  // namespace

check_result dns_lookup(const std::string& host, resolved_host* lookup) {
  const text failed = "DNS resolution failed: ";
  resolved_host found = lookup_host(host, host_check::strict);
  if (lookup != nullptr) *lookup = found;
  const std::string& ascii = found.ascii;
  if (!found.resolved()) {
    // A name that cannot be converted never reached the resolver.
    // The resolver's and IDNA's own description of the failure.
    const text why = own(found.error);
    if (host.empty() || ascii.empty()) return {marked(mark_fail, failed + why), false};
    fact f{finding::name_not_resolved, why};
    f.word = resolver_answer(found.code);
    return {marked(mark_fail, failed + why), false, {f}};
  }
  const std::vector<sockaddr_storage>& resolved = found.addresses;
  std::vector<std::string> addresses;
  std::string local;  // the first address that reaches this machine
  for (const sockaddr_storage& address : resolved) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    }
    addresses.emplace_back(text);
    if (local.empty() && is_local_address(address)) local = text;
  }
  std::string joined;
  for (const auto& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
  check_result r{marked(mark_ok, "DNS Resolution successful: Resolved IP addresses: " + own(joined)), true};
  if (!local.empty() && !is_loopback_name(ascii)) {
    append_line(r.result, marked(mark_warn, echoed(host) + " resolves to " + own(local) +
                                                ", an address of this machine: the checks reach this machine, "
                                                "not a remote server."));
    r.facts.push_back({finding::local_address, own(local)});
  }
  return r;
}

check_result dns_lookup(check_context& run) { return dns_lookup(run.host(), &run.lookup); }

}  // namespace velmaro
