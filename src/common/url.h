#pragma once
// Splitting an endpoint URL into the pieces the checks look at: its scheme,
// its authority as typed, and the host and port that the authority names.

#include <string>
#include <string_view>

namespace velmaro {

struct url_parts {
  bool split = false;     // a scheme, then "://"; false leaves the rest empty
  std::string scheme;     // lower-cased
  std::string authority;  // after "//" up to the first "/", "?" or "#", as typed
  std::string userinfo;   // up to the authority's last "@" (without it)
  std::string host;       // without user-info, port and the brackets of an IPv6 literal
  std::string port;       // the explicit port as typed; empty when there is none
};

// Splits url by the generic syntax. Tab, CR and LF are ignored, as a
// browser's URL parser ignores them. Never fails: pieces that are not there
// stay empty.
url_parts split_url(std::string_view url);

// The authority without its user-info: the host as typed (brackets kept)
// and its port. This is what an origin carries.
std::string host_and_port(const url_parts& parts);

// The port the endpoint names, or default_port when it names none or a port
// that is not a number from 1 to 65535.
int port_or(const url_parts& parts, int default_port);

}  // namespace velmaro
