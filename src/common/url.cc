#include "common/url.h"

#include "common/text.h"

namespace velmaro {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

url_parts split_url(std::string_view text) {
  std::string url;
  url.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);
  }
  url_parts parts;
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(url[0])) return parts;
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return parts;
  }
  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  parts.split = true;
  parts.scheme = lower_ascii(url.substr(0, colon));
  parts.authority = std::string(rest.substr(0, rest.find_first_of("/?#")));

  std::string_view host_port = parts.authority;
  if (size_t at = host_port.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = std::string(host_port.substr(0, at));
    host_port.remove_prefix(at + 1);
  }
  if (host_port.starts_with('[')) {
    size_t close = host_port.find(']');
    parts.host = std::string(host_port.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && close + 1 < host_port.size() && host_port[close + 1] == ':') {
      parts.port = std::string(host_port.substr(close + 2));
    }
  } else {
    size_t port_colon = host_port.find(':');
    parts.host = std::string(host_port.substr(0, port_colon));
    if (port_colon != std::string_view::npos) parts.port = std::string(host_port.substr(port_colon + 1));
  }
  return parts;
}

std::string host_and_port(const url_parts& parts) {
  std::string_view authority = parts.authority;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(authority);
}

int port_or(const url_parts& parts, int default_port) {
  bool in_range = false;
  long value = 0;
  if (parts.port.empty() || parts.port.find_first_not_of("0123456789") != std::string::npos ||
      !parse_bounded_integer(parts.port, 1, 65535, &in_range, &value) || !in_range) {
    return default_port;
  }
  return static_cast<int>(value);
}

}  // namespace velmaro
