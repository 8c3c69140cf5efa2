#pragma once
// The endpoint, parsed once where the session reads it: its text as typed,
// the pieces the checks look at (read by libcurl's URL parser, the one the
// curl program uses) and the form in which it may be shown.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

struct endpoint_url {
  std::string text;       // as typed, trimmed
  std::string curl_text;  // what curl is given: text, a non-ASCII host in its IDNA form
  std::string shown;      // text with the password masked as "****"
  std::string scheme;     // "http" or "https"
  std::string authority;  // the authority as typed, password masked: the host string
  std::string origin_authority;  // the authority without user-info: host as typed and port
  std::string host;       // as curl reads it: percent-decoded, no brackets, no zone
  std::string zone;       // an IPv6 zone ("eth0"), empty when there is none
  int port = 0;           // the port named, or the scheme's default
  std::string user;       // user-info's user as typed (libcurl's part), empty when there is none
  std::string password;   // as typed (libcurl's part); empty when there is none
  std::string origin;     // the origin a browser serializes for it ("https://api.example.com")
  // libcurl's parse of text, shared by copies and never changed: a
  // redirect's target is resolved against it.
  std::shared_ptr<CURLU> parsed;

  bool has_password() const { return !password.empty(); }
  bool is_https() const { return scheme == "https"; }
  // The host and port, as the checks name a place ("api.test:443", "[::1]:8080").
  std::string where() const;
  // curl_text with "name=value" added to its query, raw, as libcurl appends
  // a query part ("?" or "&"); empty when libcurl refuses it.
  std::string with_query(std::string_view pair) const;
  // The name sent in SNI and verified against the certificate: the host
  // without a trailing dot, as curl sends it.
  std::string tls_name() const;
  // The name handed to the resolver: the host, with its zone ("fe80::1%eth0").
  std::string lookup_host() const;
  // The front end's origin offered by default: https, the host as typed and
  // the port, never the user-info.
  std::string default_origin() const;
};

// "host:port", the host in brackets when it holds a ":" (an IPv6 address).
std::string host_port_text(std::string_view host, int port);

// The name sent in SNI and verified against a certificate for host: without
// a trailing dot, as curl sends it (the dot is kept for the lookup).
std::string tls_name_of(std::string_view host);

// Parses a trimmed endpoint with libcurl's URL parser, the one the curl
// program uses: nullopt when curl refuses it, and on top of that for text
// that does not start with http:// or https://, a control character (TAB
// included), more than one "@" in the authority, port 0, or characters of
// the authority that compatibility normalization turns into delimiters. An
// empty port ("http://h:/") is the default port.
std::optional<endpoint_url> parse_endpoint(std::string_view text);

// The front end's origin for the CORS check, read once where the session
// asks for it.
struct origin_value {
  std::string typed;       // the answer as typed (trimmed), or the default origin
  std::string serialized;  // as a browser sends it; empty when typed is no origin
  bool given = false;      // typed at the prompt, not the default
  // The serialized form's parts: scheme, host (IDNA form) and port (empty
  // for the scheme's default); empty for "null" and for no origin.
  std::string scheme, host, port;
};

// Serializes typed as a browser serializes a page's origin: scheme and host
// in lower case, the host in its IDNA (punycode) form, the default port
// left out, path, query and fragment dropped; "null" stays "null". Text
// with no scheme and host gives an empty serialized form.
origin_value parse_origin(std::string_view typed, bool given);

// The URL a browser's fetch goes to after a redirect from base. location (a
// Location as sent) is read as a browser's URL parser reads it: leading and
// trailing C0 controls and spaces stripped, tabs and line breaks removed, a
// backslash read as a slash before the query, an "http:x" or "http:/x" of
// base's own scheme read as relative, other controls and spaces
// percent-encoded. libcurl then resolves it against base's parsed URL, and
// the endpoint is read from that parse as parse_endpoint reads one, without
// parsing text again; *url receives the resolved URL.
// nullopt with *why set where a browser's fetch stops: another scheme than
// http(s) ("names the scheme data:, which a browser's fetch does not
// follow"), or no URL at all. nullopt with *why empty for a URL that is no
// endpoint by the program's rules.
std::optional<endpoint_url> browser_redirect(const endpoint_url& base, std::string_view location, std::string* url,
                                             std::string* why);

// The host and port of a proxy value, as curl reads it: a value without a
// scheme is taken as http; without a port, 443 for an https proxy and 1080
// for the others. False when curl's parser refuses the value.
bool proxy_host_port(std::string_view value, std::string* host, int* port);

// A proxy value with its password masked: everything from the first ":" of
// the user-info up to the value's last "@", whatever it holds. The value may
// name no scheme. Also gives the password and the user themselves, as they
// stand in the value, when password and user are not null.
std::string mask_proxy_password(std::string_view value, std::string* password = nullptr,
                                std::string* user = nullptr);

}  // namespace velmaro
