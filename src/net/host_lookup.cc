#include "net/host_lookup.h"

#include <idn2.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <net/if.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/deadline.h"
#include "common/text.h"

namespace velmaro {

bool host_to_ascii(const std::string& host, host_check check, std::string* ascii, std::string* error) {
  if (is_ascii(host)) {
    if (check == host_check::strict) {
      // Every label must have 1 to 63 characters; only the one after a
      // final "." may be empty.
      size_t start = 0;
      for (;;) {
        size_t dot = host.find('.', start);
        size_t len = (dot == std::string::npos ? host.size() : dot) - start;
        bool trailing = dot == std::string::npos && start > 0;
        if ((len == 0 && !trailing) || len >= 64) {
          *error = "Cannot convert host name '" + host + "' to ASCII: label empty or too long";
          return false;
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
      }
    }
    *ascii = host;
    return true;
  }
  // As curl does: IDNA2008 with TR46 non-transitional mapping, falling back to
  // transitional processing for names only IDNA2003 accepts.
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&out),
                          IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&out),
                        IDN2_TRANSITIONAL);
  }
  if (rc != IDN2_OK) {
    *error = "Cannot convert host name '" + host + "' to ASCII: " + idn2_strerror(rc);
    return false;
  }
  *ascii = out;
  idn2_free(out);
  return true;
}

std::string resolver_error_text(int code) {
  if (code == EAI_SYSTEM) return errno_text(errno);
  return "[Errno " + std::to_string(code) + "] " + gai_strerror(code);
}

bool resolve_host(const std::string& host, std::vector<sockaddr_storage>* addresses, std::string* error, int* code) {
  // An IPv6 literal with a zone: the resolver takes a zone on link-local
  // addresses only, curl on any, with the interface's index as the scope.
  if (const size_t percent = host.find('%'); percent != std::string::npos) {
    sockaddr_in6 literal{};
    if (inet_pton(AF_INET6, host.substr(0, percent).c_str(), &literal.sin6_addr) == 1) {
      const std::string zone = host.substr(percent + 1);
      literal.sin6_family = AF_INET6;
      literal.sin6_scope_id = if_nametoindex(zone.c_str());
      if (literal.sin6_scope_id == 0 && !zone.empty() && zone.find_first_not_of("0123456789") == std::string::npos) {
        literal.sin6_scope_id = static_cast<uint32_t>(std::strtoul(zone.c_str(), nullptr, 10));
      }
      sockaddr_storage address{};
      std::memcpy(&address, &literal, sizeof literal);
      addresses->push_back(address);
      return true;
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  // An empty name would mean the local host to the resolver; it names no host.
  int rc = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  addrinfo_ptr list(raw);
  if (rc != 0) {
    *error = resolver_error_text(rc);
    *code = rc;
    return false;
  }
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    sockaddr_storage address{};
    std::memcpy(&address, ai->ai_addr, ai->ai_addrlen);
    bool seen = false;
    for (const auto& a : *addresses) seen = seen || address_text(a) == address_text(address);
    if (!seen) addresses->push_back(address);
  }
  if (addresses->empty()) {
    *error = resolver_error_text(EAI_ADDRFAMILY);
    *code = EAI_ADDRFAMILY;
    return false;
  }
  return true;
}

std::string address_text(const sockaddr_storage& address, int port) {
  char text[INET6_ADDRSTRLEN] = "";
  const bool v4 = address.ss_family == AF_INET;
  if (v4) inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  else inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  // Appended piece by piece: GCC 12 takes an assignment or insertion of a C
  // string for an overlapping copy (-Wrestrict).
  std::string out;
  if (!v4) out.push_back('[');
  out.append(text);
  if (!v4) out.push_back(']');
  if (port != 0) {
    out.push_back(':');
    out.append(std::to_string(port));
  }
  return out;
}


bool is_local_address(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr);
    return (a >> 24) == 127 || a == 0;
  }
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) ||
         (IN6_IS_ADDR_V4MAPPED(&a) && (a.s6_addr[12] == 127 || (a.s6_addr[12] | a.s6_addr[13] | a.s6_addr[14] |
                                                                a.s6_addr[15]) == 0));
}

bool is_address_literal(std::string_view host) {
  const std::string bare(host.substr(0, host.find('%')));
  in6_addr any;
  return inet_pton(AF_INET, bare.c_str(), &any) == 1 || inet_pton(AF_INET6, bare.c_str(), &any) == 1;
}

resolved_host lookup_host(const std::string& host, host_check check) {
  resolved_host out;
  // An empty name would mean the local host to the resolver; it names none.
  if (host.empty()) {
    out.error = resolver_error_text(EAI_NONAME);
    out.code = EAI_NONAME;
    return out;
  }
  if (host_to_ascii(host, check, &out.ascii, &out.error)) {
    resolve_host(out.ascii, &out.addresses, &out.error, &out.code);
  }
  return out;
}

}  // namespace velmaro
