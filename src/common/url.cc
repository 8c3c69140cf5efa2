#include "common/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>
#include <uninorm.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/text.h"

namespace velmaro {
namespace {

// A UTF-8 host in its IDNA (punycode) form, as curl and a browser convert
// it: non-transitional processing, then transitional for what that refuses
// (as curl does); empty when neither converts it. Read as UTF-8 whatever
// the locale, where curl itself would read the locale's character set.
std::string idna_ascii(const std::string& host) {
  for (int flags : {int{IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL}, int{IDN2_TRANSITIONAL}}) {
    char* ascii = nullptr;
    if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&ascii), flags) ==
        IDN2_OK) {
      std::string out(ascii);
      idn2_free(ascii);
      return out;
    }
  }
  return {};
}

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

// The origin of a parsed URL as a browser serializes it: scheme and host in
// lower case, the host in its IDNA form, the default port of http(s) (and
// ws, wss) left out; empty when it has no scheme or host. Its parts go to
// scheme, host and port when given.
std::string serialized_origin(CURLU* url, std::string* scheme_out = nullptr, std::string* host_out = nullptr,
                              std::string* port_out = nullptr) {
  const std::string scheme = lower_ascii(url_part(url, CURLUPART_SCHEME, 0));
  std::string host = url_part(url, CURLUPART_HOST, 0);
  if (!is_ascii(host)) {
    host = idna_ascii(host);
    if (host.empty()) return {};
  }
  host = lower_ascii(host);
  if (scheme.empty() || host.empty()) return {};
  std::string port = url_part(url, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  // libcurl knows the default ports of the schemes it speaks; a browser's
  // origin drops those of http and https (and ws, wss).
  if ((port == "80" && (scheme == "http" || scheme == "ws")) || (port == "443" && (scheme == "https" || scheme == "wss"))) {
    port.clear();
  }
  std::string out = scheme;
  out.append("://").append(host);
  if (!port.empty()) out.append(1, ':').append(port);
  if (scheme_out != nullptr) *scheme_out = scheme;
  if (host_out != nullptr) *host_out = host;
  if (port_out != nullptr) *port_out = port;
  return out;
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

std::string tls_name_of(std::string_view host) {
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  return std::string(host);
}

std::string host_port_text(std::string_view host, int port) {
  // Appended piece by piece: GCC 12 takes "[" + string for an overlapping
  // copy (-Wrestrict).
  const bool bracketed = host.find(':') != std::string_view::npos;
  std::string out;
  if (bracketed) out.push_back('[');
  out.append(host);
  if (bracketed) out.push_back(']');
  out.push_back(':');
  out.append(std::to_string(port));
  return out;
}

std::string endpoint_url::where() const { return host_port_text(host, port); }

std::string endpoint_url::with_query(std::string_view pair) const {
  const std::string added(pair);
  // libcurl would read the pair up to a NUL; kept whole, the runner refuses
  // to send it.
  if (added.find('\0') != std::string::npos) return curl_text + "?" + added;
  curlu_ptr url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, curl_text.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_QUERY, added.c_str(), CURLU_APPENDQUERY) != CURLUE_OK) {
    return {};
  }
  return url_part(url.get(), CURLUPART_URL, 0);
}

std::string endpoint_url::tls_name() const { return tls_name_of(host); }

std::string endpoint_url::default_origin() const { return "https://" + origin_authority; }

std::string endpoint_url::lookup_host() const { return zone.empty() ? host : host + "%" + zone; }

namespace {

// The program's own rules on top of curl's verdict, on an endpoint's text.
// A control character would cut the URL short for every C call that sees
// it (a NUL ends the report's file name); the endpoint must read as a full
// http(s) URL, as the prompt says; two "@" before the host are refused,
// though libcurl reads them; and no character of the authority may become
// a delimiter under compatibility normalization. Gives where the authority
// starts in text and the authority itself.
std::optional<std::pair<size_t, std::string_view>> typed_authority(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20) return std::nullopt;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string lower = lower_ascii(text.substr(0, 8));
  const size_t authority_at = lower.starts_with("http://") ? 7 : lower.starts_with("https://") ? 8 : 0;
  if (authority_at == 0) return std::nullopt;
  // The authority as typed: the host string, and where the password stands.
  const size_t authority_end = text.find_first_of("/?#", authority_at);
  const std::string_view authority =
      text.substr(authority_at, authority_end == std::string_view::npos ? authority_end : authority_end - authority_at);
  const size_t at = authority.find('@');
  if (authority.empty() || (at != std::string_view::npos && authority.find('@', at + 1) != std::string_view::npos) ||
      !survives_nfkc(authority)) {
    return std::nullopt;
  }
  return std::pair{authority_at, authority};
}

// The endpoint whose text is text, from libcurl's parse of it (url), which
// it keeps; nullopt for what the program refuses besides: another scheme
// than http(s), port 0, no host.
std::optional<endpoint_url> endpoint_of(curlu_ptr url, std::string_view text) {
  const auto typed = typed_authority(text);
  if (!typed) return std::nullopt;
  const auto [authority_at, authority] = *typed;
  const size_t at = authority.find('@');
  endpoint_url e;
  e.text = std::string(text);
  e.scheme = lower_ascii(url_part(url.get(), CURLUPART_SCHEME, 0));
  if (e.scheme != "http" && e.scheme != "https") return std::nullopt;
  const std::string port = url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  e.port = e.scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    e.port = std::atoi(port.c_str());
    if (e.port < 1 || e.port > 65535) return std::nullopt;
  }
  e.host = url_part(url.get(), CURLUPART_HOST, CURLU_URLDECODE);
  if (e.host.size() >= 2 && e.host.front() == '[' && e.host.back() == ']') e.host = e.host.substr(1, e.host.size() - 2);
  e.zone = url_part(url.get(), CURLUPART_ZONEID, 0);
  if (e.host.empty()) return std::nullopt;
  // User and password as typed, as curl's parser splits the user-info.
  e.user = url_part(url.get(), CURLUPART_USER, 0);
  e.password = url_part(url.get(), CURLUPART_PASSWORD, 0);
  e.origin = serialized_origin(url.get());

  e.shown = e.text;
  e.authority = std::string(authority);
  if (e.has_password()) {
    // The password stands after the user and its ":" in the text as typed.
    const size_t offset = e.user.size() + 1;
    e.shown.replace(authority_at + offset, e.password.size(), "****");
    e.authority.replace(offset, e.password.size(), "****");
  }
  e.origin_authority = std::string(at == std::string_view::npos ? authority : authority.substr(at + 1));
  e.curl_text = e.text;
  if (!is_ascii(e.host)) {
    // curl converts a non-ASCII host from the locale's character set, which
    // fails outside a UTF-8 locale: it is given the URL with the host in its
    // IDNA form, converted here as curl converts it and set into libcurl's
    // own parse of the rest.
    const std::string ascii = idna_ascii(e.host);
    curlu_ptr given(ascii.empty() ? nullptr : curl_url_dup(url.get()));
    if (given && curl_url_set(given.get(), CURLUPART_HOST, ascii.c_str(), 0) == CURLUE_OK) {
      if (std::string converted = url_part(given.get(), CURLUPART_URL, 0); !converted.empty()) e.curl_text = converted;
    }
  }
  e.parsed = std::shared_ptr<CURLU>(url.release(), curl_url_cleanup);
  return e;
}

}  // namespace

std::optional<endpoint_url> parse_endpoint(std::string_view text) {
  if (!typed_authority(text)) return std::nullopt;
  // curl's own parser decides the rest, and reads the parts.
  const std::string whole(text);
  curlu_ptr url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return endpoint_of(std::move(url), text);
}

origin_value parse_origin(std::string_view typed, bool given) {
  origin_value o;
  o.typed = std::string(typed);
  o.given = given;
  if (typed == "null") {
    o.serialized = "null";
    return o;
  }
  // A control character or NUL makes no origin; curl's parser refuses them.
  if (typed.find('\0') != std::string_view::npos || typed.find("://") == std::string_view::npos) return o;
  curlu_ptr url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, o.typed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return o;
  o.serialized = serialized_origin(url.get(), &o.scheme, &o.host, &o.port);
  return o;
}

namespace {

// location read as a browser's URL parser reads it, relative to a URL of
// base_scheme; nullopt, with *why set, for another scheme than http(s).
std::optional<std::string> read_location(std::string_view base_scheme, std::string_view location, std::string* why) {
  while (!location.empty() && static_cast<unsigned char>(location.front()) <= 0x20) location.remove_prefix(1);
  while (!location.empty() && static_cast<unsigned char>(location.back()) <= 0x20) location.remove_suffix(1);
  std::string text;
  for (char c : location) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::string scheme;
  if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0]))) {
    const size_t colon = text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    if (colon != std::string::npos && text[colon] == ':') scheme = lower_ascii(text.substr(0, colon));
  }
  if (!scheme.empty() && scheme != "http" && scheme != "https") {
    *why = "the Location names the scheme " + scheme + ":, which a browser's fetch does not follow";
    return std::nullopt;
  }
  std::string rest = scheme.empty() ? text : text.substr(scheme.size() + 1);
  // In an http(s) URL a backslash is a slash, up to the query.
  for (size_t i = 0; i < rest.size() && rest[i] != '?' && rest[i] != '#'; ++i) {
    if (rest[i] == '\\') rest[i] = '/';
  }
  if (!scheme.empty()) {
    if (scheme == lower_ascii(base_scheme) && !rest.starts_with("//")) {
      text = rest;  // "http:/x" and "http:x": relative to base
    } else {
      // Another special scheme takes what follows as its authority, however many slashes stand before it.
      text = scheme + "://" + rest.substr(std::min(rest.find_first_not_of('/'), rest.size()));
    }
  } else {
    text = rest;
  }
  std::string encoded;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += escape;
    } else {
      encoded.push_back(static_cast<char>(c));
    }
  }
  return encoded;
}

constexpr std::string_view unreadable_location =
    "the Location cannot be read as a URL, which a browser takes for a network error";

}  // namespace

std::optional<endpoint_url> browser_redirect(const endpoint_url& base, std::string_view location, std::string* url,
                                             std::string* why) {
  url->clear();
  const std::optional<std::string> read = read_location(base.scheme, location, why);
  if (!read) return std::nullopt;
  // libcurl resolves the Location against the URL it parsed for base.
  curlu_ptr next(base.parsed ? curl_url_dup(base.parsed.get()) : nullptr);
  if (!next || read->find('\0') != std::string::npos ||
      curl_url_set(next.get(), CURLUPART_URL, read->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    *why = unreadable_location;
    return std::nullopt;
  }
  *url = url_part(next.get(), CURLUPART_URL, 0);
  if (url->empty()) {
    *why = unreadable_location;
    return std::nullopt;
  }
  return endpoint_of(std::move(next), *url);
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
