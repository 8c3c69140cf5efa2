#include "common/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>
#include <uninorm.h>

#include <cstdlib>
#include <memory>

#include "common/text.h"

namespace velmaro {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct curlu_deleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using curlu_ptr = std::unique_ptr<CURLU, curlu_deleter>;

struct curl_string_deleter {
  void operator()(char* s) const { curl_free(s); }
};
using curl_string = std::unique_ptr<char, curl_string_deleter>;

// One part of a parsed URL; empty when the URL has none.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
  return std::string(curl_string(raw).get());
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

// Splits "host:port" (after the user-info) into the host as typed (brackets
// kept) and the port text. False when brackets do not pair up, hold no valid
// address, or are followed by anything but ":" and a port.
bool split_host_port(std::string_view host_port, std::string_view* host, std::string_view* port,
                     bool* has_colon) {
  bool open = host_port.find('[') != std::string_view::npos;
  bool close = host_port.find(']') != std::string_view::npos;
  if (open != close) return false;
  std::string_view rest;
  if (open) {
    if (host_port[0] != '[') return false;
    size_t end = host_port.find(']');
    if (!is_valid_bracketed_host(std::string(host_port.substr(1, end - 1)))) return false;
    *host = host_port.substr(0, end + 1);
    rest = host_port.substr(end + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else {
    size_t colon = host_port.find(':');
    *host = host_port.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : host_port.substr(colon);
  }
  *has_colon = !rest.empty();
  *port = rest.empty() ? rest : rest.substr(1);
  return true;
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

std::string endpoint_url::tls_name() const {
  std::string name = host;
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

std::string endpoint_url::lookup_host() const { return zone.empty() ? host : host + "%" + zone; }

std::optional<endpoint_url> parse_endpoint(std::string_view text) {
  // A control character would cut the URL short for every C call that sees
  // it (a NUL ends the report's file name); curl refuses TAB, CR and LF.
  for (unsigned char c : text) {
    if (c < 0x20) return std::nullopt;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  url_parts parts = split_url(text);
  if (!parts.split || (parts.scheme != "http" && parts.scheme != "https") || parts.authority.empty()) {
    return std::nullopt;
  }
  std::string_view authority = parts.authority;
  size_t at = authority.find('@');
  if (at != std::string_view::npos && authority.find('@', at + 1) != std::string_view::npos) return std::nullopt;
  std::string_view userinfo = at == std::string_view::npos ? std::string_view() : authority.substr(0, at);
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view typed_host, port_text;
  bool has_colon = false;
  // Brackets belong around the host alone.
  const bool bracketed = authority.find_first_of("[]") != std::string_view::npos;
  if (bracketed && !host_port.starts_with('[')) return std::nullopt;
  if (!split_host_port(host_port, &typed_host, &port_text, &has_colon) || !survives_nfkc(authority)) {
    return std::nullopt;
  }

  endpoint_url e;
  e.text = std::string(text);
  e.scheme = parts.scheme;
  e.port = e.scheme == "https" ? 443 : 80;
  if (!port_text.empty()) {
    bool in_range = false;
    long value = 0;
    if (port_text.find_first_not_of("0123456789") != std::string_view::npos ||
        !parse_bounded_integer(port_text, 1, 65535, &in_range, &value) || !in_range) {
      return std::nullopt;
    }
    e.port = static_cast<int>(value);
  }
  size_t colon = userinfo.find(':');
  e.user = std::string(userinfo.substr(0, colon));
  if (colon != std::string_view::npos) e.password = std::string(userinfo.substr(colon + 1));

  // The authority starts right after the scheme's "://": the text holds no
  // character that the split ignores.
  const size_t authority_at = text.find("://") + 3;
  e.shown = e.text;
  e.authority = parts.authority;
  if (e.has_password()) {
    const size_t offset = colon + 1;
    e.shown.replace(authority_at + offset, e.password.size(), "****");
    e.authority.replace(offset, e.password.size(), "****");
  }
  e.origin_authority = std::string(host_port);
  size_t hash = e.text.find('#', authority_at);
  e.before_fragment = e.text.substr(0, hash);
  if (hash != std::string::npos) e.fragment = e.text.substr(hash);
  e.has_query = e.before_fragment.find('?', authority_at) != std::string::npos;

  // The host as curl reads it: percent-decoded, the zone apart. A host that
  // curl's parser refuses (curl will say why) is kept as typed.
  curlu_ptr url(curl_url());
  if (url && curl_url_set(url.get(), CURLUPART_URL, e.text.c_str(), 0) == CURLUE_OK) {
    e.host = url_part(url.get(), CURLUPART_HOST, CURLU_URLDECODE);
    e.zone = url_part(url.get(), CURLUPART_ZONEID, 0);
  } else {
    e.host = std::string(typed_host);
    if (size_t percent = e.host.find('%'); e.host.starts_with('[') && percent != std::string::npos) {
      e.zone = e.host.substr(percent + 1, e.host.size() - percent - 2);
      e.host = e.host.substr(0, percent) + "]";
    }
  }
  if (e.host.size() >= 2 && e.host.front() == '[' && e.host.back() == ']') e.host = e.host.substr(1, e.host.size() - 2);
  return e;
}

origin_value parse_origin(std::string_view typed, bool given) {
  origin_value o{std::string(typed), {}, given};
  if (typed == "null") {
    o.serialized = "null";
    return o;
  }
  // A control character or NUL makes no origin; curl's parser refuses them.
  if (typed.find('\0') != std::string_view::npos || typed.find("://") == std::string_view::npos) return o;
  curlu_ptr url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, o.typed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return o;
  const std::string scheme = lower_ascii(url_part(url.get(), CURLUPART_SCHEME, 0));
  std::string host = url_part(url.get(), CURLUPART_HOST, 0);
  if (!is_ascii(host)) {
    // IDNA, as a browser and curl convert a host: non-transitional first.
    char* ascii = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&ascii),
                            IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return o;
    host = ascii;
    idn2_free(ascii);
  }
  host = lower_ascii(host);
  if (scheme.empty() || host.empty()) return o;
  std::string port = url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  // libcurl knows the default ports of the schemes it speaks; a browser's
  // origin drops those of http and https (and ws, wss).
  if ((port == "80" && (scheme == "http" || scheme == "ws")) || (port == "443" && (scheme == "https" || scheme == "wss"))) {
    port.clear();
  }
  o.serialized = scheme;
  o.serialized.append("://").append(host);
  if (!port.empty()) o.serialized.append(1, ':').append(port);
  return o;
}

std::string resolve_url(const std::string& base, const std::string& location) {
  curlu_ptr url(curl_url());
  if (!url || location.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  return url_part(url.get(), CURLUPART_URL, 0);
}

url_parts split_url(std::string_view url) {
  url_parts parts;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(url[0])) return parts;
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return parts;
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  parts.split = true;
  parts.scheme = lower_ascii(url.substr(0, colon));
  parts.authority = std::string(rest.substr(0, rest.find_first_of("/?#")));

  std::string_view host_port = parts.authority;
  if (size_t at = host_port.rfind('@'); at != std::string_view::npos) host_port.remove_prefix(at + 1);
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

int port_or(const url_parts& parts, int default_port) {
  bool in_range = false;
  long value = 0;
  if (parts.port.empty() || parts.port.find_first_not_of("0123456789") != std::string::npos ||
      !parse_bounded_integer(parts.port, 1, 65535, &in_range, &value) || !in_range) {
    return default_port;
  }
  return static_cast<int>(value);
}

bool proxy_host_port(std::string_view value, std::string* host, int* port) {
  curlu_ptr url(curl_url());
  const std::string text(value);
  if (!url || text.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return false;
  }
  *host = url_part(url.get(), CURLUPART_HOST, CURLU_URLDECODE);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  const std::string scheme = lower_ascii(url_part(url.get(), CURLUPART_SCHEME, 0));
  const std::string port_text = url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  *port = port_text.empty() ? (scheme == "https" ? 443 : 1080) : std::atoi(port_text.c_str());
  return !host->empty();
}

std::string mask_proxy_password(std::string_view value, std::string* password, std::string* user) {
  size_t start = value.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t at = value.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(value);
  size_t colon = value.find(':', start);
  if (colon == std::string_view::npos || colon > at || colon + 1 == at) return std::string(value);
  if (password != nullptr) *password = std::string(value.substr(colon + 1, at - colon - 1));
  if (user != nullptr) *user = std::string(value.substr(start, colon - start));
  std::string out(value.substr(0, colon + 1));
  out += "****";
  out += value.substr(at);
  return out;
}

}  // namespace velmaro
