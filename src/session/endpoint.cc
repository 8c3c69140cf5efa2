#include "session/endpoint.h"

#include <arpa/inet.h>
#include <uninorm.h>

#include <cstdlib>
#include <memory>

#include "common/text.h"
#include "common/url.h"

namespace velmaro {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The inside of "[...]": an IPv6 address (with an optional "%zone") or an
// IPvFuture form "v" HEX+ "." and at least one more character. An IPv4
// address does not belong in brackets.
bool is_valid_bracketed_host(const std::string& host) {
  if (!host.empty() && host[0] == 'v') {
    size_t i = 1;
    while (i < host.size() && is_hex(host[i])) ++i;
    return i > 1 && i < host.size() && host[i] == '.' && i + 1 < host.size();
  }
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return false;
  std::string address = host;
  size_t percent = host.find('%');
  if (percent != std::string::npos) {
    std::string zone = host.substr(percent + 1);
    if (zone.empty() || zone.find('%') != std::string::npos) return false;
    address = host.substr(0, percent);
  }
  in6_addr v6;
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

bool brackets_split(std::string_view authority) {
  bool open = authority.find('[') != std::string_view::npos;
  bool close = authority.find(']') != std::string_view::npos;
  if (open != close) return false;
  if (!open) return true;
  size_t at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  size_t bracket = host_port.find('[');
  std::string_view host;
  if (bracket != std::string_view::npos) {
    if (bracket > 0) return false;
    std::string_view inside = host_port.substr(1);
    size_t end = inside.find(']');
    host = inside.substr(0, end);
    if (end != std::string_view::npos) {
      std::string_view after = inside.substr(end + 1);
      if (!after.empty() && after[0] != ':') return false;
    }
  } else {
    host = host_port.substr(0, host_port.find(':'));
  }
  return is_valid_bracketed_host(std::string(host));
}

// Characters such as U+2100 (℀) that compatibility normalization turns into
// URL delimiters would move the authority's boundaries when a host name is
// later normalized, so they make the URL invalid.
bool survives_nfkc(std::string_view authority) {
  bool ascii = true;
  for (unsigned char c : authority) ascii = ascii && c < 0x80;
  if (ascii) return true;
  std::string stripped;
  for (char c : authority) {
    if (c != '@' && c != ':' && c != '#' && c != '?') stripped.push_back(c);
  }
  size_t length = 0;
  uint8_t* raw = u8_normalize(UNINORM_NFKC, reinterpret_cast<const uint8_t*>(stripped.data()), stripped.size(),
                              nullptr, &length);
  if (raw == nullptr) return false;
  std::unique_ptr<uint8_t, decltype(&std::free)> normalized(raw, &std::free);
  std::string_view nf(reinterpret_cast<const char*>(raw), length);
  if (nf == stripped) return true;
  return nf.find_first_of("/?#@:") == std::string_view::npos;
}

}  // namespace

bool is_valid_endpoint(std::string_view endpoint) {
  // A C0 control would cut the URL short for every C call that sees it (a NUL
  // ends the file name of the report); TAB alone is ignored by the split.
  for (unsigned char c : endpoint) {
    if (c < 0x20 && c != '\t') return false;
  }
  if (!is_valid_utf8(endpoint)) return false;
  url_parts parts = split_url(endpoint);
  if (!parts.split || (parts.scheme != "http" && parts.scheme != "https") || parts.authority.empty()) return false;
  return brackets_split(parts.authority) && survives_nfkc(parts.authority);
}

std::string host_string(std::string_view endpoint) { return split_url(endpoint).authority; }

port_answer parse_port_answer(std::string_view answer, int* port) {
  bool in_range = false;
  long value = 0;
  if (!parse_bounded_integer(trim_view(answer), 1, 65535, &in_range, &value)) return port_answer::not_a_number;
  if (!in_range) return port_answer::out_of_range;
  *port = static_cast<int>(value);
  return port_answer::valid;
}

}  // namespace velmaro
