#include "session/endpoint.h"

#include <arpa/inet.h>
#include <uninorm.h>

#include <cstdlib>
#include <memory>

#include "common/text.h"

namespace velmaro {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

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
  std::string url;
  for (char c : endpoint) {
    if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);
  }
  if (!is_valid_utf8(url)) return false;
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(url[0])) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return false;
  }
  std::string scheme = lower_ascii(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return false;
  return brackets_split(authority) && survives_nfkc(authority);
}

std::string host_string(std::string_view endpoint) {
  size_t start = 0;
  for (size_t cut; (cut = endpoint.find("//", start)) != std::string_view::npos;) start = cut + 2;
  std::string_view last = endpoint.substr(start);
  return std::string(last.substr(0, last.find('/')));
}

port_answer parse_port_answer(std::string_view answer, int* port) {
  bool in_range = false;
  long value = 0;
  if (!parse_bounded_integer(trim_view(answer), 1, 65535, &in_range, &value)) return port_answer::not_a_number;
  if (!in_range) return port_answer::out_of_range;
  *port = static_cast<int>(value);
  return port_answer::valid;
}

}  // namespace velmaro
